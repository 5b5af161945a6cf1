/*
 * Formats access records either as an Apache-style line or as one JSON object per line, and
 * formats a coloured per-request debug line. In the text formats, request-supplied fields pass
 * through EscapeControls. In JSON they pass through the encoder and then an extra escaping pass.
 * AccessLog and RequestLog test the logger's level first and build the line only when that test
 * passes.
 */
#include "tavro/logs/access_log.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "tavro/base/sprintf.h"
#include "tavro/logs/escape.h"
#include "tavro/logs/log.h"
#include "tavro/logs/time_format.h"
#include "tavro/logs/time_parts.h"

namespace tavro::logs {
namespace {

// In order: remote address, time, request, status, body bytes, elapsed seconds, referrer and user
// agent.
constexpr std::string_view kApachePattern = "%s - - [%s] \"%s %d %d\" %f %s %s\n";

// "02/Mar/2018 01:05:09": the hour on the 12-hour clock, without an AM/PM mark.
std::string ApacheTime(std::chrono::system_clock::time_point t) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  LocalParts p = SplitLocal(t);
  // Hour 0 shows as 12 and hour 13 as 1, so morning and afternoon look alike.
  int hour12 = p.tm.tm_hour % 12 == 0 ? 12 : p.tm.tm_hour % 12;
  char buf[40];
  // tm_mon counts from 0 and tm_year from 1900.
  std::snprintf(buf, sizeof buf, "%02d/%s/%04d %02d:%02d:%02d", p.tm.tm_mday, kMonths[p.tm.tm_mon],
                p.tm.tm_year + 1900, hour12, p.tm.tm_min, p.tm.tm_sec);
  return buf;
}

// The record as one JSON object, keys in declaration order, "<", ">" and "&" left as they are.
std::string AccessJSON(const AccessLogRecord& r) {
  // ordered_json keeps the keys in the order they are set, instead of sorting them.
  nlohmann::ordered_json j;
  j["remote_addr"] = r.RemoteAddr;
  j["request_time"] = FormatRFC3339Nano(r.RequestTime);
  j["request_method"] = r.RequestMethod;
  j["request"] = r.Request;
  j["server_protocol"] = r.ServerProtocol;
  j["host"] = r.Host;
  j["status"] = r.Status;
  j["body_bytes_sent"] = r.BodyBytesSent;
  j["elapsed_time"] = r.ElapsedTime.count();
  j["http_referrer"] = r.HTTPReferrer;
  j["http_user_agent"] = r.HTTPUserAgent;
  j["remote_user"] = r.RemoteUser;
  // Invalid UTF-8 becomes U+FFFD rather than failing the entry.
  std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Line and paragraph separators break JavaScript readers of the log, and DEL and the C1
  // controls (which the encoder leaves as they are) reach the terminal; escape them.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // These three-byte sequences are U+2028 and U+2029 in UTF-8; their third byte tells which
    // escape to write.
    if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (text[i] == '\x7F') {
      out += "\\u007f";
    } else if (text[i] == '\xC2' && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      auto code = static_cast<unsigned char>(text[i + 1]);
      out += "\\u00";
      out += kHex[code >> 4];
      out += kHex[code & 15];
      i += 1;
    } else {
      out += text[i];
    }
  }
  out += '\n';
  return out;
}

// Picks an ANSI background colour by status class; anything outside 200 to 499, 1xx included, gets
// the last one.
std::string_view StatusColor(int status) {
  if (status >= 200 && status < 300) return "\x1b[42m";
  if (status >= 300 && status < 400) return "\x1b[47m";
  if (status >= 400 && status < 500) return "\x1b[43m";
  return "\x1b[41m";
}

std::string_view MethodColor(std::string_view method) {
  if (method == "GET") return "\x1b[44m";
  if (method == "POST") return "\x1b[46m";
  if (method == "PUT") return "\x1b[43m";
  if (method == "DELETE") return "\x1b[41m";
  if (method == "PATCH") return "\x1b[42m";
  if (method == "HEAD") return "\x1b[45m";
  if (method == "OPTIONS") return "\x1b[47m";
  return "\x1b[0m";
}

constexpr std::string_view kReset = "\x1b[0m";

}  // namespace

std::string FormatAccessLog(const AccessLogRecord& r, std::string_view format) {
  if (format == ApacheFormat) {
    // Elapsed time is printed in fractional seconds: 1500 ms gives 1.5.
    double seconds = std::chrono::duration<double>(r.ElapsedTime).count();
    // Everything but the numbers and the time comes from the request.
    return Sprintf(kApachePattern, EscapeControls(r.RemoteAddr), ApacheTime(r.RequestTime),
                   EscapeControls(r.Request), r.Status, r.BodyBytesSent, seconds, EscapeControls(r.HTTPReferrer),
                   EscapeControls(r.HTTPUserAgent));
  }
  try {
    return AccessJSON(r);
  } catch (const std::exception& e) {
    // If building or dumping the JSON throws, a small error object is logged in place of the
    // entry.
    return Sprintf("{\"Error\": \"%s\"}", e.what());
  }
}

void AccessLog(const AccessLogRecord& r, std::string_view format, std::source_location where) {
  ZelLogger& l = GetZelLogger();
  // Testing the level first spares formatting the record when the test fails.
  if (LevelDebug > l.GetLevel()) return;
  l.Log(LevelDebug, FormatAccessLog(r, format), where);
}

std::string FormatRequestLine(std::string_view addr, int status, std::chrono::nanoseconds elapsed,
                              bool matched, std::string_view method, std::string_view path,
                              std::optional<std::string_view> pattern) {
  // The colours are ours; address, method and path come from the request and are escaped.
  std::string line = Sprintf("|%15s|%s %3d %s|%13s|%8s|%s %-7s %s %-3s", EscapeControls(addr), StatusColor(status),
                             status, kReset, DurationString(elapsed), matched ? "match" : "nomatch",
                             MethodColor(method), EscapeControls(method), kReset, EscapeControls(path));
  // The route pattern is appended only when one is given.
  if (pattern) AppendSprintf(line, "   r:%s", std::initializer_list<Arg>{*pattern});
  return line;
}

void RequestLog(std::string_view addr, int status, std::chrono::nanoseconds elapsed, bool matched,
                std::string_view method, std::string_view path,
                std::optional<std::string_view> pattern, std::source_location where) {
  ZelLogger& l = GetZelLogger();
  if (LevelDebug > l.GetLevel()) return;
  l.Log(LevelDebug, FormatRequestLine(addr, status, elapsed, matched, method, path, pattern), where);
}

}  // namespace tavro::logs
