#pragma once

#include <cstddef>
#include <string>

namespace util::notice_file {

// The first bytes of a small file that the operator may edit at any time, or the reason it
// could not be read.
struct Notice {
  std::string text;
  std::string error;  // empty on success; otherwise "open <path>: <reason>" or "read ..."
};

// Reads at most `limit` bytes of `name` (relative to the working directory). Every call sees the
// file's current content: a per-thread copy is reused while nothing in the directory changed
// (watched with inotify, so no look-up per call), or while the file's identity, size and change
// times are unchanged and were not touched within the last two seconds. The process keeps its
// working directory while it reads (one that is removed may be left).
Notice Read(const char* name, std::size_t limit);

}  // namespace util::notice_file
