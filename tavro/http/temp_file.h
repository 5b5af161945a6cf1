#pragma once
// A scratch file for data too large for memory (request bodies, upload parts). It is unlinked as
// soon as it is made, so nothing is left on disk whatever happens to the process.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tavro/base/error.h"

namespace tavro::http {

class TempFile {
 public:
  // A new empty file in the temporary directory.
  static Result<std::unique_ptr<TempFile>> Create();
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Appends data at the end; an error when the disk refuses it.
  Error Append(std::string_view data);
  uint64_t Size() const { return size_; }
  // Appends n bytes starting at off to out.
  Error ReadAt(uint64_t off, size_t n, std::string& out) const;
  // The descriptor, for mapping or streaming the content.
  int Fd() const { return fd_; }

 private:
  explicit TempFile(int fd) : fd_(fd) {}
  int fd_;
  uint64_t size_ = 0;
};

}  // namespace tavro::http
