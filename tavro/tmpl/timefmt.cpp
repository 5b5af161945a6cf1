/*
 * Formats a time point from an example layout. next_chunk scans the layout from left to right and
 * splits off the literal text before the next recognised token. format_time converts the instant
 * to local calendar fields once, then appends each literal followed by that token's rendering
 * until no token remains. num does all the padded decimal output. letter_format_to_layout rewrites
 * single-letter format codes into layout tokens so they can be passed to format_time.
 */
#include "tavro/tmpl/timefmt.h"

#include <date/date.h>
#include <date/tz.h>

#include <charconv>
#include <cstdio>

namespace tavro::tmpl {

namespace {

// Token kinds found in a layout. None means the rest of the layout has no token.
enum Std {
  None, LongMonth, Month, NumMonth, ZeroMonth, LongWeekDay, WeekDay, Day, UnderDay, ZeroDay, UnderYearDay,
  ZeroYearDay, Hour, Hour12, ZeroHour12, Minute, ZeroMinute, Second, ZeroSecond, LongYear, Year, PM, pm, TZ,
  ISO8601TZ, ISO8601SecondsTZ, ISO8601ShortTZ, ISO8601ColonTZ, ISO8601ColonSecondsTZ, NumTZ, NumSecondsTz,
  NumShortTZ, NumColonTZ, NumColonSecondsTZ, FracSecond0, FracSecond9,
};

// Keeps "Jan" and "Mon" from matching inside words. For example, "Monty" stays literal because 't'
// follows "Mon".
bool lower_start(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }

// prefix is the literal text before the token and suffix is everything after it. frac_digits and
// frac_sep matter only for the two fractional-second kinds.
struct Chunk {
  std::string_view prefix;
  Std std = None;
  int frac_digits = 0;
  char frac_sep = '.';
  std::string_view suffix;
};

// Finds the next layout element (the reference-moment parsing rules).
Chunk next_chunk(std::string_view l) {
  auto at = [&](std::size_t i, std::string_view w) { return l.substr(i, w.size()) == w; };
  for (std::size_t i = 0; i < l.size(); ++i) {
    // Cuts the layout at i: the text before i becomes the prefix, and the len token characters are
    // skipped before the suffix.
    auto ret = [&](Std s, std::size_t len) { return Chunk{l.substr(0, i), s, 0, '.', l.substr(i + len)}; };
    switch (l[i]) {
      case 'J':
        if (at(i, "Jan")) {
          if (at(i, "January")) return ret(LongMonth, 7);
          if (!lower_start(l.substr(i + 3))) return ret(Month, 3);
        }
        break;
      case 'M':
        if (at(i, "Mon")) {
          if (at(i, "Monday")) return ret(LongWeekDay, 6);
          if (!lower_start(l.substr(i + 3))) return ret(WeekDay, 3);
        }
        if (at(i, "MST")) return ret(TZ, 3);
        break;
      case '0':
        // "01" to "06" are mapped through the table by their second digit. "04" gives index 3,
        // which is ZeroMinute, and "06" gives Year (two digits).
        if (i + 1 < l.size() && l[i + 1] >= '1' && l[i + 1] <= '6') {
          static const Std zero[] = {ZeroMonth, ZeroDay, ZeroHour12, ZeroMinute, ZeroSecond, Year};
          return ret(zero[l[i + 1] - '1'], 2);
        }
        // This check is reached only when the character after '0' is not 1 to 6, so "002" cannot
        // be taken as "00" followed by "2".
        if (at(i, "002")) return ret(ZeroYearDay, 3);
        break;
      case '1':
        if (at(i, "15")) return ret(Hour, 2);
        // Any other '1' is a month. For example, "1/2" gives NumMonth, then "/", then Day.
        return ret(NumMonth, 1);
      case '2':
        if (at(i, "2006")) return ret(LongYear, 4);
        return ret(Day, 1);
      case '_':
        if (at(i, "_2")) {
          // For "_2006" the underscore stays in the prefix as a literal and the year token starts
          // one character later.
          if (at(i + 1, "2006")) return Chunk{l.substr(0, i + 1), LongYear, 0, '.', l.substr(i + 5)};
          return ret(UnderDay, 2);
        }
        if (at(i, "__2")) return ret(UnderYearDay, 3);
        break;
      case '3': return ret(Hour12, 1);
      case '4': return ret(Minute, 1);
      case '5': return ret(Second, 1);
      case 'P':
        if (at(i, "PM")) return ret(PM, 2);
        break;
      case 'p':
        if (at(i, "pm")) return ret(pm, 2);
        break;
      case '-':
        // The longer forms are tried first, so "-07:00" is not read as "-07" followed by a literal
        // ":00". The same order is used for the 'Z' forms.
        if (at(i, "-070000")) return ret(NumSecondsTz, 7);
        if (at(i, "-07:00:00")) return ret(NumColonSecondsTZ, 9);
        if (at(i, "-0700")) return ret(NumTZ, 5);
        if (at(i, "-07:00")) return ret(NumColonTZ, 6);
        if (at(i, "-07")) return ret(NumShortTZ, 3);
        break;
      case 'Z':
        if (at(i, "Z070000")) return ret(ISO8601SecondsTZ, 7);
        if (at(i, "Z07:00:00")) return ret(ISO8601ColonSecondsTZ, 9);
        if (at(i, "Z0700")) return ret(ISO8601TZ, 5);
        if (at(i, "Z07:00")) return ret(ISO8601ColonTZ, 6);
        if (at(i, "Z07")) return ret(ISO8601ShortTZ, 3);
        break;
      case '.':
      case ',':
        // A fraction token is '.' or ',' followed by a run of one repeated digit, 0 or 9, that is
        // not followed by another digit. ".000Z" gives FracSecond0 with 3 digits and separator
        // '.'. ".0001" gives no fraction token.
        if (i + 1 < l.size() && (l[i + 1] == '0' || l[i + 1] == '9')) {
          char ch = l[i + 1];
          std::size_t j = i + 1;
          while (j < l.size() && l[j] == ch) ++j;
          if (!(j < l.size() && l[j] >= '0' && l[j] <= '9')) {
            Chunk c{l.substr(0, i), ch == '0' ? FracSecond0 : FracSecond9, static_cast<int>(j - (i + 1)), l[i],
                    l.substr(j)};
            return c;
          }
        }
        break;
      default: break;
    }
  }
  // When no token is found, the whole layout is literal text.
  return Chunk{l, None, 0, '.', {}};
}

// width counts digits only and the sign goes before the padding. v = -5 with width 2 gives "-05",
// and width 0 adds no padding.
void num(std::string& out, long v, int width, char pad = '0') {
  // The magnitude unsigned, so that the most negative value has one too.
  const unsigned long mag = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
  char buf[24];
  const char* end = std::to_chars(buf, buf + sizeof buf, mag).ptr;
  if (v < 0) out += '-';
  for (int i = static_cast<int>(end - buf); i < width; ++i) out += pad;
  out.append(buf, static_cast<std::size_t>(end - buf));
}

const char* const kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

}  // namespace

std::string format_time(TimePoint t, const date::time_zone* zone, std::string_view layout) {
  using namespace std::chrono;
  // With no zone the output is in UTC: offset 0 and the abbreviation "UTC". offset is the zone's
  // offset from UTC in seconds.
  std::string abbrev = "UTC";
  long offset = 0;
  if (zone) {
    auto info = zone->get_info(time_point_cast<seconds>(t));
    abbrev = info.abbrev;
    offset = static_cast<long>(info.offset.count());
  }
  // Shifting the instant by the offset lets the date library split local wall-clock time as if it
  // were UTC. Flooring to days keeps instants before the epoch on the right day.
  sys_time<nanoseconds> local{t.time_since_epoch() + seconds(offset)};
  auto day = date::floor<date::days>(local);
  date::year_month_day ymd{day};
  date::weekday wd{day};
  date::hh_mm_ss<nanoseconds> hms{local - day};
  int year = int(ymd.year());
  int month = static_cast<int>(unsigned(ymd.month()));
  int mday = static_cast<int>(unsigned(ymd.day()));
  int hour = static_cast<int>(hms.hours().count());
  int minute = static_cast<int>(hms.minutes().count());
  int second = static_cast<int>(hms.seconds().count());
  long nanos = static_cast<long>(hms.subseconds().count());
  // Day of the year counted from 1. February 1 gives 31 + 1 = 32.
  int yday = (day - date::sys_days{date::year_month_day{ymd.year(), date::January, date::day{1}}}).count() + 1;

  std::string out;
  // Each pass appends a literal prefix and then one token. A chunk without a token ends the loop
  // after its literal text is appended.
  while (!layout.empty()) {
    Chunk c = next_chunk(layout);
    out += c.prefix;
    if (c.std == None) break;
    layout = c.suffix;
    switch (c.std) {
      // The year is printed modulo 100 with two digits, so 2024 prints "24".
      case Year: num(out, year % 100, 2); break;
      case LongYear: num(out, year, 4); break;
      case Month: out += std::string_view(kLongMonths[month - 1]).substr(0, 3); break;
      case LongMonth: out += kLongMonths[month - 1]; break;
      case NumMonth: num(out, month, 0); break;
      case ZeroMonth: num(out, month, 2); break;
      // c_encoding gives 0 for Sunday, which matches the order of kLongDays.
      case WeekDay: out += std::string_view(kLongDays[wd.c_encoding()]).substr(0, 3); break;
      case LongWeekDay: out += kLongDays[wd.c_encoding()]; break;
      case Day: num(out, mday, 0); break;
      case UnderDay: num(out, mday, 2, ' '); break;
      case ZeroDay: num(out, mday, 2); break;
      case UnderYearDay: num(out, yday, 3, ' '); break;
      case ZeroYearDay: num(out, yday, 3); break;
      case Hour: num(out, hour, 2); break;
      // Hours 0 and 12 both print 12, and 13 prints 1.
      case Hour12: num(out, hour % 12 == 0 ? 12 : hour % 12, 0); break;
      case ZeroHour12: num(out, hour % 12 == 0 ? 12 : hour % 12, 2); break;
      case Minute: num(out, minute, 0); break;
      case ZeroMinute: num(out, minute, 2); break;
      case Second: num(out, second, 0); break;
      case ZeroSecond: num(out, second, 2); break;
      case PM: out += hour >= 12 ? "PM" : "AM"; break;
      case pm: out += hour >= 12 ? "pm" : "am"; break;
      case ISO8601TZ:
      case ISO8601ColonTZ:
      case ISO8601SecondsTZ:
      case ISO8601ShortTZ:
      case ISO8601ColonSecondsTZ:
      case NumTZ:
      case NumColonTZ:
      case NumSecondsTz:
      case NumShortTZ:
      case NumColonSecondsTZ: {
        bool iso = c.std == ISO8601TZ || c.std == ISO8601ColonTZ || c.std == ISO8601SecondsTZ ||
                   c.std == ISO8601ShortTZ || c.std == ISO8601ColonSecondsTZ;
        // ISO forms print "Z" for a zero offset, while the numeric forms print "+00" and the rest
        // of their digits.
        if (iso && offset == 0) {
          out += 'Z';
          break;
        }
        long zone_min = offset / 60;
        long abs_off = offset;
        // offset is tested as well because an offset of -30 s truncates zone_min to 0 and would
        // otherwise get a '+'. An offset of -12600 s gives zone_min 210, so ColonTZ prints
        // "-03:30".
        if (zone_min < 0 || offset < 0) {
          out += '-';
          zone_min = -zone_min;
          abs_off = -abs_off;
        } else {
          out += '+';
        }
        num(out, zone_min / 60, 2);
        if (c.std == ISO8601ColonTZ || c.std == NumColonTZ || c.std == ISO8601ColonSecondsTZ ||
            c.std == NumColonSecondsTZ)
          out += ':';
        if (c.std != NumShortTZ && c.std != ISO8601ShortTZ) num(out, zone_min % 60, 2);
        if (c.std == ISO8601SecondsTZ || c.std == NumSecondsTz || c.std == NumColonSecondsTZ ||
            c.std == ISO8601ColonSecondsTZ) {
          if (c.std == NumColonSecondsTZ || c.std == ISO8601ColonSecondsTZ) out += ':';
          // Seconds of the offset come from its absolute value, so -30 s with NumSecondsTz gives
          // "-000030".
          num(out, abs_off % 60, 2);
        }
        break;
      }
      case TZ:
        // Uses the zone's abbreviation. If it is empty, the offset is printed in the numeric
        // "+hhmm" form.
        if (!abbrev.empty()) {
          out += abbrev;
        } else {
          long z = offset / 60;
          out += z < 0 ? '-' : '+';
          if (z < 0) z = -z;
          num(out, z / 60, 2);
          num(out, z % 60, 2);
        }
        break;
      case FracSecond0:
      case FracSecond9: {
        char buf[16];
        // The nanoseconds become nine zero-padded digits, and the first frac_digits of them are
        // kept, at most 9. FracSecond9 then trims trailing zeros: 120000000 with ".999" prints
        // ".12". If nothing is left, neither digits nor separator are printed.
        std::snprintf(buf, sizeof buf, "%09ld", nanos);
        std::string digits(buf, c.frac_digits > 9 ? 9 : c.frac_digits);
        if (c.std == FracSecond9) {
          while (!digits.empty() && digits.back() == '0') digits.pop_back();
          if (digits.empty()) break;
        }
        out += c.frac_sep;
        out += digits;
        break;
      }
      case None: break;
    }
  }
  return out;
}

// Each known letter is replaced by its layout token and any other character is copied as is. For
// example, "Y-m-d H:i" becomes "2006-01-02 15:04".
std::string letter_format_to_layout(std::string_view format) {
  std::string out;
  for (char c : format) {
    switch (c) {
      case 'Y': out += "2006"; break;
      case 'y': out += "06"; break;
      case 'm': out += "01"; break;
      case 'n': out += "1"; break;
      case 'M': out += "Jan"; break;
      case 'F': out += "January"; break;
      case 'd': out += "02"; break;
      case 'j': out += "2"; break;
      case 'D': out += "Mon"; break;
      case 'l': out += "Monday"; break;
      case 'g': out += "3"; break;
      case 'G': out += "15"; break;
      case 'h': out += "03"; break;
      case 'H': out += "15"; break;
      case 'a': out += "pm"; break;
      case 'A': out += "PM"; break;
      case 'i': out += "04"; break;
      case 's': out += "05"; break;
      case 'T': out += "MST"; break;
      case 'P': out += "-07:00"; break;
      case 'O': out += "-0700"; break;
      case 'r': out += "Mon, 02 Jan 2006 15:04:05 -0700"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace tavro::tmpl
