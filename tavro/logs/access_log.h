#pragma once
// Per-request lines written by the dispatch: access entries (APACHE or JSON form) and, when no
// access-log format is set, the coloured request line.
#include <chrono>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace tavro::logs {

inline constexpr std::string_view ApacheFormat = "APACHE_FORMAT";
inline constexpr std::string_view JSONFormat = "JSON_FORMAT";

// One request as the dispatch saw it.
struct AccessLogRecord {
  std::string RemoteAddr;
  std::chrono::system_clock::time_point RequestTime;
  std::string RequestMethod;
  std::string Request;  // method, request URI and protocol joined by single spaces
  std::string ServerProtocol;
  std::string Host;
  int Status = 0;
  std::int64_t BodyBytesSent = 0;
  std::chrono::nanoseconds ElapsedTime{0};
  std::string HTTPReferrer;
  std::string HTTPUserAgent;
  std::string RemoteUser;
};

// The entry text: the Apache-like line for exactly "APACHE_FORMAT", the JSON object otherwise;
// both end with a line break. Control characters of the request's texts are escaped (see
// EscapeControls; JSON escapes in the JSON form).
std::string FormatAccessLog(const AccessLogRecord& r, std::string_view format);
// Writes the entry at Debug level through the shared logger.
void AccessLog(const AccessLogRecord& r, std::string_view format,
               std::source_location where = std::source_location::current());

// "|      127.0.0.1|<c> 200 <r>|   1.234567ms|   match|<c> GET    <r> /path" plus
// "   r:<pattern>" when `pattern` is given (a controller route matched). Control characters of
// address, method and path are escaped (see EscapeControls).
std::string FormatRequestLine(std::string_view addr, int status, std::chrono::nanoseconds elapsed,
                              bool matched, std::string_view method, std::string_view path,
                              std::optional<std::string_view> pattern = std::nullopt);
// Writes that line at Debug level through the shared logger.
void RequestLog(std::string_view addr, int status, std::chrono::nanoseconds elapsed, bool matched,
                std::string_view method, std::string_view path,
                std::optional<std::string_view> pattern = std::nullopt,
                std::source_location where = std::source_location::current());

}  // namespace tavro::logs
