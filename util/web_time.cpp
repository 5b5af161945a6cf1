/*
 * Formats UTC seconds as RFC 3339 and RFC 822 text. Both formatters share Split, which takes the
 * date, weekday and time of day from the seconds.
 */
#include "util/web_time.h"

#include <fmt/format.h>

namespace util::webtime {

namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Parts {
  int year;
  unsigned month, day, weekday;
  long long hour, minute, second;
};

Parts Split(Seconds t) {
  // Flooring keeps times before 1970 on the right day: one second before the epoch gives
  // 1969-12-31 23:59:59.
  auto days = std::chrono::floor<std::chrono::days>(t);
  std::chrono::year_month_day ymd{days};
  std::chrono::hh_mm_ss hms{t - days};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
          std::chrono::weekday{days}.c_encoding(), hms.hours().count(), hms.minutes().count(),
          hms.seconds().count()};
}

}  // namespace

std::string Rfc3339(Seconds t) {
  Parts p = Split(t);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", p.year, p.month, p.day, p.hour, p.minute, p.second);
}

std::string Rfc822(Seconds t) {
  Parts p = Split(t);
  // c_encoding counts Sunday as 0, matching kDays; months run 1 to 12, hence the minus one.
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} +0000", kDays[p.weekday], p.day, kMonths[p.month - 1],
                     p.year, p.hour, p.minute, p.second);
}

}  // namespace util::webtime
