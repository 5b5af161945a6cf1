/*
 * File-system helpers for upload directories, built on POSIX lstat and mkdir and on
 * std::filesystem. MakeDirs notes the highest directory it must create, then creates the path
 * through InsureDir. RemoveDirs later walks back up from the leaf to that directory.
 */
#include "util/filetool.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace util::filetool {

bool IsExist(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symlink counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

tavro::Error InsureDir(const std::string& path) {
  if (IsExist(path)) return {};
  // Create each missing prefix in turn; an element that appears meanwhile is fine.
  for (std::size_t pos = 0; pos <= path.size();) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    std::string prefix = path.substr(0, slash);
    pos = slash + 1;
    if (prefix.empty() || IsExist(prefix)) continue;
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      return tavro::Error("mkdir " + prefix + ": " + std::strerror(errno));
    }
  }
  return {};
}

std::filesystem::path MakeDirs(const std::filesystem::path& dir) {
  std::filesystem::path top;
  // Example: with only "up" existing, dir "up/x/y" gives top "up/x".
  for (auto p = dir; !p.empty() && !IsExist(p.string()); p = p.parent_path()) top = p;
  (void)InsureDir(dir.string());
  return top;
}

void RemoveDirs(std::filesystem::path dir, const std::filesystem::path& top) {
  if (top.empty()) return;
  std::error_code ec;
  for (; !dir.empty(); dir = dir.parent_path()) {
    // remove fails on a directory that is not empty, which ends the walk. The error_code keeps it
    // from throwing.
    if (!std::filesystem::remove(dir, ec)) break;
    if (dir == top) break;
  }
}

std::string Ext(std::string_view name) {
  std::size_t slash = name.rfind('/');
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return {};
  // ".bashrc" gives the whole name, and "a.b/c" gives "", since only the last element counts.
  return std::string(last.substr(dot));
}

}  // namespace util::filetool
