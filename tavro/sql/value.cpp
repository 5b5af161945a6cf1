/*
 * Writes time points as date-time text, optionally in a zone, and prints a Value for diagnostics
 * by visiting its variant storage.
 */
#include "tavro/sql/value.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <ostream>

namespace tavro::sql {

std::string FormatTime(Time t, const date::time_zone* zone) {
  // With no zone, the UTC reading is taken as local time unchanged, so the text is in UTC.
  auto local = zone ? zone->to_local(t) : date::local_time<std::chrono::microseconds>(t.time_since_epoch());
  auto day = date::floor<date::days>(local);
  date::year_month_day ymd(day);
  // Flooring to days keeps the time of day non-negative for instants before the epoch.
  date::hh_mm_ss<std::chrono::microseconds> tod(local - day);
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", int(ymd.year()), unsigned(ymd.month()),
                                unsigned(ymd.day()), tod.hours().count(), tod.minutes().count(),
                                tod.seconds().count());
  auto us = tod.subseconds().count();
  if (us != 0) {
    // For example, 120000 µs gives "120000", then "12", so the text ends ".12"; zero microseconds
    // skip this block and leave no point.
    std::string frac = fmt::format("{:06}", us);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) os << "NULL";
        else if constexpr (std::is_same_v<T, bool>) os << (x ? "true" : "false");
        else if constexpr (std::is_same_v<T, std::string>) os << "'" << x << "'";
        else if constexpr (std::is_same_v<T, Time>) os << FormatTime(x, nullptr) << " UTC";
        else os << x;
      },
      v.storage());
  return os;
}

}  // namespace tavro::sql
