/*
 * Formats and parses HTTP dates. FormatInto writes the fixed 29-character IMF-fixdate for both
 * FormatHTTPTime and the per-thread, per-second cache behind CurrentHTTPDate. ParseHTTPTime tells
 * the three accepted layouts apart by length and separator positions. It reads their fields into a
 * std::tm through Digits and ParseClock, then hands that to ToTimePoint, which converts it as UTC
 * and clamps it to the clock's range.
 */
#include "tavro/http/http_time.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace tavro::http {

namespace {
const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Writes a NUL-terminated date into out, which must hold n bytes. The fast path fills fixed
// offsets, and its 29 characters plus the terminating zero need n of at least 30. A year outside 0
// to 9999 does not fit four digits. Both cases fall back to snprintf, which truncates to n.
void FormatInto(std::time_t secs, char* out, size_t n) {
  std::tm tm{};
  gmtime_r(&secs, &tm);
  const int year = tm.tm_year + 1900;
  if (year < 0 || year > 9999 || n < 30) {
    std::snprintf(out, n, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], year, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return;
  }
  // Written digit by digit: every answer carries a date, and a file answer a second one.
  auto two = [](char* at, int v) {
    at[0] = static_cast<char>('0' + v / 10);
    at[1] = static_cast<char>('0' + v % 10);
  };
  std::memcpy(out, kDays[tm.tm_wday], 3);
  out[3] = ',';
  out[4] = ' ';
  two(out + 5, tm.tm_mday);
  out[7] = ' ';
  std::memcpy(out + 8, kMonths[tm.tm_mon], 3);
  out[11] = ' ';
  // The year is written as two pairs: 2006 gives "20", then "06".
  two(out + 12, year / 100);
  two(out + 14, year % 100);
  out[16] = ' ';
  two(out + 17, tm.tm_hour);
  out[19] = ':';
  two(out + 20, tm.tm_min);
  out[22] = ':';
  two(out + 23, tm.tm_sec);
  std::memcpy(out + 25, " GMT", 5);  // with the terminating zero
}

int MonthIndex(std::string_view m) {
  for (int i = 0; i < 12; ++i) {
    if (m == kMonths[i]) return i;
  }
  return -1;
}

// Accepts only ASCII digits and leaves out unchanged on failure. Callers pass at most four digits,
// so v cannot overflow.
bool Digits(std::string_view s, int& out) {
  if (s.empty()) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// "15:04:05"
bool ParseClock(std::string_view s, std::tm& tm) {
  // Allowing tm_sec up to 60 lets a leap second through.
  if (s.size() != 8 || s[2] != ':' || s[5] != ':') return false;
  return Digits(s.substr(0, 2), tm.tm_hour) && Digits(s.substr(3, 2), tm.tm_min) &&
         Digits(s.substr(6, 2), tm.tm_sec) && tm.tm_hour < 24 && tm.tm_min < 60 && tm.tm_sec < 61;
}

std::optional<Clock::time_point> ToTimePoint(std::tm& tm) {
  // MonthIndex gives -1 for an unknown month name, which is caught here. timegm reads only day,
  // month and year, so the weekday name is checked for spelling alone.
  if (tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_mon < 0) return std::nullopt;
  std::time_t t = timegm(&tm);
  // The clock spans about 1678 to 2262; dates beyond stand at its ends, where every comparison
  // with a file's time still comes out as it would for the date itself.
  using std::chrono::seconds;
  constexpr std::time_t earliest = std::chrono::duration_cast<seconds>(Clock::duration::min()).count();
  constexpr std::time_t latest = std::chrono::duration_cast<seconds>(Clock::duration::max()).count();
  return Clock::from_time_t(std::clamp(t, earliest, latest));
}
}  // namespace

std::string FormatHTTPTime(Clock::time_point t) {
  char buf[40];
  FormatInto(Clock::to_time_t(t), buf, sizeof buf);
  return buf;
}

std::optional<Clock::time_point> ParseHTTPTime(std::string_view s) {
  std::tm tm{};
  // IMF-fixdate: "Mon, 02 Jan 2006 15:04:05 GMT"
  if (s.size() == 29 && s[3] == ',' && s.substr(25) == " GMT") {
    bool dayOk = false;
    for (const char* d : kDays) dayOk |= s.substr(0, 3) == d;
    if (!dayOk || s[4] != ' ' || s[7] != ' ' || s[11] != ' ' || s[16] != ' ') return std::nullopt;
    int year = 0;
    if (!Digits(s.substr(5, 2), tm.tm_mday) || !Digits(s.substr(12, 4), year)) return std::nullopt;
    tm.tm_mon = MonthIndex(s.substr(8, 3));
    tm.tm_year = year - 1900;
    if (!ParseClock(s.substr(17, 8), tm)) return std::nullopt;
    return ToTimePoint(tm);
  }
  // RFC 850: "Monday, 02-Jan-06 15:04:05 GMT"
  size_t comma = s.find(", ");
  if (comma != std::string_view::npos && comma > 3) {
    bool dayOk = false;
    for (const char* d : kLongDays) dayOk |= s.substr(0, comma) == d;
    std::string_view rest = s.substr(comma + 2);
    if (!dayOk || rest.size() != 22 || rest[2] != '-' || rest[6] != '-' || rest[9] != ' ' ||
        rest.substr(18) != " GMT")
      return std::nullopt;
    int yy = 0;
    if (!Digits(rest.substr(0, 2), tm.tm_mday) || !Digits(rest.substr(7, 2), yy)) return std::nullopt;
    tm.tm_mon = MonthIndex(rest.substr(3, 3));
    // Two-digit years below 69 fall in the 2000s: "06" gives tm_year 106, which is 2006, while
    // "70" gives 1970.
    tm.tm_year = yy < 69 ? yy + 100 : yy;
    if (!ParseClock(rest.substr(10, 8), tm)) return std::nullopt;
    return ToTimePoint(tm);
  }
  // ANSI C: "Mon Jan  2 15:04:05 2006"
  if (s.size() == 24 && s[3] == ' ' && s[7] == ' ' && s[10] == ' ' && s[19] == ' ') {
    std::string_view day = s.substr(8, 2);
    // asctime pads a one-digit day with a space, as in "Jan  2", so the space is dropped before
    // Digits.
    if (day[0] == ' ') day = day.substr(1);
    int year = 0;
    if (!Digits(day, tm.tm_mday) || !Digits(s.substr(20, 4), year)) return std::nullopt;
    tm.tm_mon = MonthIndex(s.substr(4, 3));
    tm.tm_year = year - 1900;
    if (!ParseClock(s.substr(11, 8), tm)) return std::nullopt;
    return ToTimePoint(tm);
  }
  return std::nullopt;
}

std::string_view CurrentHTTPDate() {
  // cachedSecond starts at zero, so the first call in a thread formats. The returned view points
  // into this thread's buffer, whose text changes when a later call sees a new second.
  thread_local std::time_t cachedSecond = 0;
  thread_local char cached[40];
  std::time_t now = std::time(nullptr);
  if (now != cachedSecond) {
    FormatInto(now, cached, sizeof cached);
    cachedSecond = now;
  }
  // 29 is the length of an IMF-fixdate, which is what the fast path writes.
  return {cached, 29};
}

}  // namespace tavro::http
