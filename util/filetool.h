#pragma once
// Small file-system helpers for uploads: directory creation and removal, existence, extensions.
#include <filesystem>
#include <string>
#include <string_view>

#include "tavro/base/error.h"

namespace util::filetool {

// Succeeds when something exists at `path`; otherwise creates the directory with all missing
// parents (mode 0777 before the umask) and returns that creation's failure.
tavro::Error InsureDir(const std::string& path);
// True when looking up the entry (file or directory) at `path` succeeds.
bool IsExist(const std::string& path);
// Makes the directory with its missing parents (as InsureDir); returns the topmost one it had to
// create ("" when it existed), so that a failed upload can take them away again.
std::filesystem::path MakeDirs(const std::filesystem::path& dir);
// Removes the directories MakeDirs created, from `dir` up to and including `top`, while they are
// empty; nothing when `top` is "".
void RemoveDirs(std::filesystem::path dir, const std::filesystem::path& top);
// The extension of the last "/"-separated element, dot included ("a/b.tar.gz" gives ".gz");
// empty when that element has no ".".
std::string Ext(std::string_view name);

}  // namespace util::filetool
