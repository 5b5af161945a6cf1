// Init and Store of photo.h, from the image module: libblog_photo.so, found next to the program
// (or among the libraries already loaded), opened at the first call. Keeping libvips out of the
// program keeps its many libraries out of every process that never stores an image.
#include <dlfcn.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "util/photo.h"

namespace util::photo {

namespace {

constexpr const char* kModule = "libblog_photo.so";

struct Module {
  void (*init)() = nullptr;
  void (*store)(const Opener*, const std::string*, const Settings*, Outcome*) = nullptr;
  std::string error;  // why it could not be loaded
};

std::string ProgramDirectory() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  const std::string exe(path, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/'));
}

const Module& Loaded() {
  static const Module module = [] {
    Module m;
    void* handle = nullptr;
    if (const std::string dir = ProgramDirectory(); !dir.empty())
      handle = ::dlopen((dir + "/" + kModule).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) handle = ::dlopen(kModule, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      m.error = std::string("image processing is not available: ") + (why ? why : kModule);
      return m;
    }
    m.init = reinterpret_cast<void (*)()>(::dlsym(handle, "blog_photo_init"));
    m.store = reinterpret_cast<void (*)(const Opener*, const std::string*, const Settings*, Outcome*)>(
        ::dlsym(handle, "blog_photo_store"));
    if (!m.init || !m.store) m.error = std::string("image processing is not available: ") + kModule + " is not the blog's";
    return m;
  }();
  return module;
}

}  // namespace

void Init() {
  const Module& m = Loaded();
  if (!m.error.empty()) throw std::runtime_error(m.error);
  m.init();
}

Outcome Store(const Opener& open, const std::string& target, const Settings& settings) {
  const Module& m = Loaded();
  Outcome out;
  if (!m.error.empty()) {
    out.failure = tavro::Error(m.error);
    return out;
  }
  m.store(&open, &target, &settings, &out);
  return out;
}

}  // namespace util::photo
