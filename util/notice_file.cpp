#include "util/notice_file.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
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

// Tells, without a look-up of the name on every request, whether anything in the working
// directory may have changed since a copy was kept. The kernel queues an inotify event inside
// the write, rename or removal itself, so draining the queue before each answer sees every edit
// that finished before the request came. Each thread has its own queue (and its own copies), so
// no reader ever takes an event another one needed. The process keeps its working directory
// while it serves; a watched directory that is removed or moved ends the watch, and the next
// read watches the working directory of that moment.
class Changes {
 public:
  static Changes& ThisThread() {
    thread_local Changes changes;
    return changes;
  }

  Changes(const Changes&) = delete;
  Changes& operator=(const Changes&) = delete;
  ~Changes() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The generation of the working directory's contents, or 0 when it is not known (then the
  // caller looks the name up again).
  std::uint64_t Current() {
    if (fd_ < 0) return 0;
    if (wd_ < 0 && !Watch()) return 0;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      ++generation_;
      for (ssize_t at = 0; at < n;) {
        auto* ev = reinterpret_cast<inotify_event*>(buf + at);
        // The watched directory was removed or moved: watch the working directory again.
        if (ev->wd == wd_ && (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))) Unwatch();
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
    return wd_ >= 0 ? generation_ : 0;
  }

 private:
  Changes() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

  bool Watch() {
    wd_ = ::inotify_add_watch(fd_, ".",
                              IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                  IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF);
    if (wd_ < 0) return false;
    ++generation_;
    return true;
  }

  void Unwatch() {
    ::inotify_rm_watch(fd_, wd_);
    wd_ = -1;
    ++generation_;
  }

  const int fd_;
  int wd_ = -1;
  std::uint64_t generation_ = 0;
};

struct Cached {
  std::string name;
  std::size_t limit = 0;
  Version version;
  std::string text;
  bool valid = false;
  std::uint64_t generation = 0;  // of the directory when the copy was last checked; 0 = none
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

  // Nothing in the directory changed since this copy was checked: it is still the file.
  Changes& changes = Changes::ThisThread();
  const std::uint64_t generation = changes.Current();
  if (slot->valid && generation != 0 && slot->generation == generation) return {slot->text, {}};

  struct stat st{};
  if (::stat(name, &st) != 0) {
    slot->valid = false;
    return Failure("open", name, errno);
  }
  Version now{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  if (slot->valid && slot->version == now) {
    slot->generation = generation;
    return {slot->text, {}};
  }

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
    slot->generation = generation;
  }
  return {std::move(text), {}};
}

}  // namespace util::notice_file
