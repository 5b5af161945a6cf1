/*
 * Keeps large data in an unnamed scratch file: it is opened anonymously when the filesystem allows
 * it, or else created with a name and unlinked at once. Writes go to the tracked end with pwrite,
 * and reads use pread at any offset.
 */
#include "tavro/http/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tavro::http {

Result<std::unique_ptr<TempFile>> TempFile::Create() {
  std::error_code ec;
  std::string dir = std::filesystem::temp_directory_path(ec).string();
  // temp_directory_path fails when it finds no usable directory; "/tmp" is then used.
  if (ec) dir = "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Filesystems without anonymous files: make a named one and unlink it at once.
    std::string tmpl = dir + "/tavro-XXXXXX";
    fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return Error("cannot create temporary file: " + std::string(std::strerror(errno)));
    ::unlink(tmpl.c_str());
  }
  return std::unique_ptr<TempFile>(new TempFile(fd));
}

TempFile::~TempFile() { ::close(fd_); }

Error TempFile::Append(std::string_view data) {
  while (!data.empty()) {
    // pwrite at size_ appends without using the descriptor's file offset.
    ssize_t n = ::pwrite(fd_, data.data(), data.size(), off_t(size_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes zero bytes is reported as ENOSPC so that the loop does not spin.
      int err = n < 0 ? errno : ENOSPC;
      // Give the space back: a half-written file is of no use.
      if (::ftruncate(fd_, 0) == 0) size_ = 0;
      return Error("cannot write temporary file: " + std::string(std::strerror(err)));
    }
    size_ += uint64_t(n);
    data.remove_prefix(size_t(n));
  }
  return {};
}

Error TempFile::ReadAt(uint64_t off, size_t n, std::string& out) const {
  size_t old = out.size();
  out.resize(old + n);
  size_t got = 0;
  while (got < n) {
    ssize_t k = ::pread(fd_, out.data() + old + got, n - got, off_t(off + got));
    if (k < 0 && errno == EINTR) continue;
    // Reaching end of file before n bytes counts as an error, and out keeps only the bytes
    // actually read.
    if (k <= 0) {
      out.resize(old + got);
      return Error("cannot read temporary file");
    }
    got += size_t(k);
  }
  return {};
}

}  // namespace tavro::http
