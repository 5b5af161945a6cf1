#pragma once
// Time texts of log lines, in the local time zone.
#include <chrono>
#include <string>

namespace tavro::logs {

// Appends the 24-character line header "2018/03/02 13:05:09.042 ".
void AppendTimeHeader(std::string& out, std::chrono::system_clock::time_point t);
// "2018-03-02T13:05:09.042+08:00": RFC 3339 with up to nine fractional digits (trailing zeros
// dropped) and "Z" for a zero offset.
std::string FormatRFC3339Nano(std::chrono::system_clock::time_point t);

}  // namespace tavro::logs
