#include "util/notice_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

namespace util::notice_file {

namespace {

// What identifies one version of the file.
struct Version {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  timespec mtime{};
  timespec ctime{};
  bool operator==(const Version& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

struct Cached {
  std::string name;
  std::size_t limit = 0;
  Version version;
  std::string text;
  bool valid = false;
};

// File times come from a coarse clock: two writes a few milliseconds apart can leave the same
// times and size. A version this recent is never trusted, so such an edit is always seen.
bool SettledLongAgo(const Version& v) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  auto recent = [&](const timespec& t) { return now.tv_sec - t.tv_sec < 2; };
  return !recent(v.mtime) && !recent(v.ctime);
}

// The path as shown in errors: the working directory joined with the name.
std::string ShownPath(const char* name) {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  return ec ? std::string(name) : (cwd / name).string();
}

Notice Failure(const char* op, const char* name, int err) {
  return {{}, std::string(op) + " " + ShownPath(name) + ": " + std::strerror(err)};
}

}  // namespace

Notice Read(const char* name, std::size_t limit) {
  thread_local std::vector<Cached> cache;
  Cached* slot = nullptr;
  for (auto& c : cache)
    if (c.limit == limit && c.name == name) slot = &c;
  if (!slot) slot = &cache.emplace_back(Cached{name, limit, {}, {}, false});

  struct stat st{};
  if (::stat(name, &st) != 0) {
    slot->valid = false;
    return Failure("open", name, errno);
  }
  Version now{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  if (slot->valid && slot->version == now) return {slot->text, {}};

  int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    slot->valid = false;
    return Failure("open", name, errno);
  }
  std::string text(limit, '\0');
  ssize_t n;
  do {
    n = ::read(fd, text.data(), limit);
  } while (n < 0 && errno == EINTR);
  int readErr = errno;
  // The version is taken from the open file, so a replacement between stat and open is not
  // remembered under the old file's identity.
  struct stat opened{};
  bool statOk = ::fstat(fd, &opened) == 0;
  ::close(fd);
  if (n < 0) {
    slot->valid = false;
    return Failure("read", name, readErr);
  }
  text.resize(static_cast<std::size_t>(n));
  Version got{opened.st_dev, opened.st_ino, opened.st_size, opened.st_mtim, opened.st_ctim};
  slot->valid = statOk && SettledLongAgo(got);
  if (slot->valid) {
    slot->version = got;
    slot->text = text;
  }
  return {std::move(text), {}};
}

}  // namespace util::notice_file
