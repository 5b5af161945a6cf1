/*
 * Keeps one append-mode descriptor to the configured file and writes each message through it under
 * a mutex. Init reads the settings and opens the file. With daily rotation on, WriteMsg compares
 * the message's local day with openDay_ and calls rotate, which renames the file to a dated,
 * numbered name and reopens a fresh one before the write.
 */
#include "tavro/logs/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "tavro/base/sprintf.h"
#include "tavro/logs/json_config.h"
#include "tavro/logs/time_format.h"
#include "tavro/logs/time_parts.h"

namespace tavro::logs {
namespace {

int DayNumber(const std::tm& tm) {
  // Packs the local date as year*10000 + month*100 + day, so two times share a number only on the
  // same local day, and rotate can split it back into its parts.
  return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

tavro::Error SysError(std::string_view what, const std::string& path) {
  return tavro::Error(Sprintf("logs: file output: %s %q: %s", what, path, std::strerror(errno)));
}

// Loops because write may accept only part of the data, and retries after an interruption by a
// signal (EINTR).
tavro::Error WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return tavro::Error(Sprintf("logs: file output: write: %s", std::strerror(errno)));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

FileWriter::~FileWriter() { Destroy(); }

tavro::Error FileWriter::Init(std::string_view config) {
  // An empty config parses as an empty object, which then fails the filename check.
  auto parsed = ParseJSONConfig(config.empty() ? std::string_view("{}") : config, "file");
  if (!parsed) return parsed.error();
  std::string perm;
  if (auto err = ReadText(*parsed, "filename", "file", filename_)) return err;
  if (auto err = ReadBool(*parsed, "daily", "file", daily_)) return err;
  if (auto err = ReadInt(*parsed, "level", "file", level_)) return err;
  if (auto err = ReadText(*parsed, "perm", "file", perm)) return err;
  if (filename_.empty()) return tavro::Error("logs: file output: the config needs a \"filename\"");
  if (!perm.empty()) {
    char* end = nullptr;
    // Read in base 8, so "0660" gives 432; trailing characters or a value above 07777 are
    // rejected.
    unsigned long p = std::strtoul(perm.c_str(), &end, 8);
    if (*end != '\0' || p > 07777)
      return tavro::Error(Sprintf("logs: file output: %q is not an octal permission", perm));
    perm_ = static_cast<unsigned>(p);
  }
  std::lock_guard lk(mu_);
  return openFile();
}

tavro::Error FileWriter::openFile() {
  // perm_ takes effect only when open creates the file; an existing file keeps its mode.
  fd_ = ::open(filename_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, perm_);
  if (fd_ < 0) return SysError("open", filename_);
  struct stat st {};
  openDay_ = 0;
  if (::fstat(fd_, &st) == 0 && st.st_size > 0) {
    // Lines already in the file belong to the day it was last written.
    std::tm tm{};
    localtime_r(&st.st_mtime, &tm);
    openDay_ = DayNumber(tm);
  }
  return {};
}

tavro::Error FileWriter::rotate() {
  std::size_t slash = filename_.find_last_of('/');
  std::size_t dot = filename_.find_last_of('.');
  // A dot inside a directory name is not an extension: for "logs.d/app" the extension is empty and
  // the stem is the whole name.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = filename_.size();
  std::string stem = filename_.substr(0, dot), ext = filename_.substr(dot);
  std::string date = Sprintf("%04d-%02d-%02d", openDay_ / 10000, openDay_ / 100 % 100, openDay_ % 100);
  std::string target;
  for (int n = 1; n <= 999; ++n) {
    std::string candidate = Sprintf("%s.%s.%03d%s", stem, date, n, ext);
    struct stat st {};
    // Only a name that stat reports as absent counts as free; numbers 001 to 999 are tried in
    // order.
    if (::stat(candidate.c_str(), &st) != 0 && errno == ENOENT) {
      target = std::move(candidate);
      break;
    }
  }
  if (target.empty())
    return tavro::Error(Sprintf("logs: file output: no free name to rotate %q", filename_));
  ::close(fd_);
  fd_ = -1;
  if (::rename(filename_.c_str(), target.c_str()) != 0) {
    tavro::Error err = SysError("rename", filename_);
    (void)openFile();  // keep writing to the old file rather than losing lines
    return err;
  }
  return openFile();
}

tavro::Error FileWriter::WriteMsg(std::chrono::system_clock::time_point when, std::string_view msg,
                                  int level) {
  if (level > level_) return {};
  std::string line;
  line.reserve(24 + msg.size() + 1);
  AppendTimeHeader(line, when);
  line += msg;
  line += '\n';

  std::lock_guard lk(mu_);
  if (fd_ < 0) return tavro::Error(Sprintf("logs: file output %q is closed", filename_));
  tavro::Error rotateErr;
  if (daily_) {
    int day = DayNumber(SplitLocal(when).tm);
    // An openDay_ of 0 means no lines of a known day yet, so that line never triggers a rotation.
    if (openDay_ != 0 && day != openDay_) rotateErr = rotate();
    if (fd_ < 0) return rotateErr;
    openDay_ = day;
  }
  // A rotation error is reported only after the line is written, so the line still reaches
  // whichever file is open.
  if (tavro::Error err = WriteAll(fd_, line)) return err;
  return rotateErr;
}

void FileWriter::Destroy() {
  std::lock_guard lk(mu_);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void FileWriter::Flush() {
  std::lock_guard lk(mu_);
  if (fd_ >= 0) ::fsync(fd_);
}

}  // namespace tavro::logs
