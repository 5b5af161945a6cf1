#pragma once
// Whole-file reads and writes whose errors read "open <path>: <reason>".
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "tavro/base/error.h"

namespace tavro::config {

// The system's text for an errno value, starting in lower case ("no such file or directory").
std::string SystemErrorText(int err);

// Reads at most `limit` bytes from the start of the file.
Result<std::string> ReadFile(const std::string& path, size_t limit = std::numeric_limits<size_t>::max());

// Creates or truncates the file and writes data to it.
Error WriteFile(const std::string& path, std::string_view data);

}  // namespace tavro::config
