#pragma once
// HTTP dates ("Mon, 02 Jan 2006 15:04:05 GMT") for Date, Last-Modified and conditional requests.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::http {

using Clock = std::chrono::system_clock;

// IMF-fixdate in GMT, whole seconds.
std::string FormatHTTPTime(Clock::time_point t);
// Accepts IMF-fixdate, RFC 850 and ANSI C asctime forms; nullopt when none matches.
std::optional<Clock::time_point> ParseHTTPTime(std::string_view text);
// The current time formatted for the Date header; cached per second and per thread.
std::string_view CurrentHTTPDate();

}  // namespace tavro::http
