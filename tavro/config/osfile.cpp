/*
 * Reads and writes whole files through POSIX descriptors, turning failures into errors that name
 * the operation, the path and the lowercased system text. ReadFile reads until end of file or the
 * byte limit, retrying on EINTR, while FileCloser closes its descriptor on each return. WriteFile
 * creates or truncates, writes until all bytes are taken, and reports a failing close.
 */
#include "tavro/config/osfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tavro::config {
namespace {

Error PathError(std::string_view op, const std::string& path, int err) {
  return Error(std::string(op) + " " + path + ": " + SystemErrorText(err));
}

// Closes the descriptor on every path out of a function.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { ::close(fd_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

std::string SystemErrorText(int err) {
  std::string text = std::strerror(err);
  // Only the first letter changes: "No such file or directory" becomes "no such file or
  // directory".
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Result<std::string> ReadFile(const std::string& path, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  FileCloser closer(fd);
  std::string data;
  char buf[16384];
  while (data.size() < limit) {
    // Each request is capped by what remains of the limit; with limit 0 an opened file gives an
    // empty string.
    size_t want = std::min(sizeof buf, limit - data.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("read", path, errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

Error WriteFile(const std::string& path, std::string_view data) {
  // Mode 0666 is further reduced by the process umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return PathError("open", path, errno);
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      int err = errno;
      ::close(fd);
      return PathError("write", path, err);
    }
    // Short writes advance past the bytes taken and loop for the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  // A failed close can mean the data never reached the disk.
  if (::close(fd) != 0) return PathError("close", path, errno);
  return {};
}

}  // namespace tavro::config
