/*
 * Appends the default printed forms of values to a caller-owned string and never clears it.
 * print_value switches on the value's kind and recurses for list and map elements. Floats go
 * through print_float, which takes the shortest round-trip digits from shortest_digits and picks
 * plain or exponent notation. Times go through print_time, which shifts the instant by its zone's
 * offset before splitting it into calendar fields. print_args and println_args only decide the
 * separators between operands and hand each operand to print_value.
 */
#include "tavro/tmpl/print.h"

#include <date/date.h>
#include <date/tz.h>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tavro::tmpl {

namespace {

// Splits the shortest round-trip form of |f| into its digits and decimal exponent
// (value = 0.d1d2d3... * 10^dp).
void shortest_digits(double f, std::string& digits, int& dp) {
  char buf[64];
  // With scientific format and no precision, to_chars writes the shortest digits that read back
  // exactly, such as "1.5e+03" for 1500; the sign is handled by the caller, so |f| is used.
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(f), std::chars_format::scientific);
  std::string_view s(buf, res.ptr - buf);
  auto e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int exp = 0;
  // The exponent is read after 'e', skipping a '+' because from_chars does not accept a leading
  // plus sign.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  digits.clear();
  for (char c : mant)
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // Mantissa d.ddd×10^exp equals 0.dddd×10^(exp+1), so 1500 gives digits "15" and dp 4.
  dp = exp + 1;
}

}  // namespace

void print_float(std::string& out, double f) {
  if (std::isnan(f)) { out += "NaN"; return; }
  if (std::isinf(f)) { out += f > 0 ? "+Inf" : "-Inf"; return; }
  // Zero is handled before shortest_digits so that negative zero keeps its sign.
  if (f == 0) {
    out += std::signbit(f) ? "-0" : "0";
    return;
  }
  if (f < 0) out += '-';
  std::string digits;
  int dp;
  shortest_digits(f, digits, dp);
  int exp = dp - 1;
  // Exponent form is used outside 1e-4 ≤ |f| < 1e6. For example, 1e6 has digits "1" and dp 7, so
  // exp is 6 and it prints "1e+06", while 123456 prints plainly.
  if (exp < -4 || exp >= 6) {
    // %e form with the shortest digits.
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int a = exp < 0 ? -exp : exp;
    // The exponent always has at least two digits.
    if (a < 10) out += '0';
    out += std::to_string(a);
    return;
  }
  // Values below 1 need leading zeros. For 0.00012, digits "12" and dp -3 give "0." then "000"
  // then "12".
  if (dp <= 0) {
    out += "0.";
    out.append(-dp, '0');
    out += digits;
  } else if (dp >= static_cast<int>(digits.size())) {
    out += digits;
    out.append(dp - digits.size(), '0');
  } else {
    // The point falls inside the digits; 1.5 has digits "15" and dp 1.
    out.append(digits, 0, dp);
    out += '.';
    out.append(digits, dp);
  }
}

void print_time(std::string& out, const Value& t) {
  using namespace std::chrono;
  auto tp = t.time();
  std::string abbrev = "UTC";
  seconds offset{0};
  // Without a zone the time prints as UTC with a zero offset.
  if (const date::time_zone* z = t.zone()) {
    auto info = z->get_info(time_point_cast<seconds>(tp));
    abbrev = info.abbrev;
    offset = info.offset;
  }
  // Wall-clock time in the zone, represented on the system clock for calendar arithmetic.
  sys_time<nanoseconds> lt{tp.time_since_epoch() + offset};
  // floor, rather than truncation, keeps times before the epoch on the right day.
  auto day = date::floor<date::days>(lt);
  date::year_month_day ymd{day};
  date::hh_mm_ss<nanoseconds> hms{lt - day};
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                int(hms.seconds().count()));
  out += buf;
  // Nanoseconds print with nine digits and trailing zeros removed, so 500000000 becomes ".5"; the
  // fraction is left out when it is zero.
  if (auto ns = hms.subseconds().count()) {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(ns));
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  long off = static_cast<long>(offset.count());
  // The offset prints as ±hhmm; 19800 seconds gives "+0530".
  std::snprintf(buf, sizeof buf, " %c%02ld%02ld ", off < 0 ? '-' : '+', std::labs(off) / 3600, (std::labs(off) / 60) % 60);
  out += buf;
  out += abbrev;
}

void print_value(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Missing:
    case Kind::Null: out += "<nil>"; return;
    case Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
    case Kind::Int: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
      out.append(buf, r.ptr);
      return;
    }
    case Kind::Uint: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_uint());
      out.append(buf, r.ptr);
      return;
    }
    case Kind::Float: print_float(out, v.as_float()); return;
    case Kind::String:
    // Safe strings print raw, the same as String.
    case Kind::Safe: out += v.str(); return;
    case Kind::Time: print_time(out, v); return;
    case Kind::List: {
      out += '[';
      bool first = true;
      for (const auto& e : v.list()) {
        if (!first) out += ' ';
        first = false;
        print_value(out, e);
      }
      out += ']';
      return;
    }
    case Kind::Map: {
      out += "map[";
      bool first = true;
      for (const auto& [k, e] : v.map()) {
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        print_value(out, e);
      }
      out += ']';
      return;
    }
    case Kind::Object: v.object()->print(out); return;
    case Kind::Func: out += "func"; return;
  }
}

void print_args(std::string& out, std::span<const Value> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A space goes only between two operands when neither is text, so 1 2 gives "1 2" but a text
    // operand followed by 1 gives no space.
    if (i > 0 && !args[i].is_text() && !args[i - 1].is_text()) out += ' ';
    print_value(out, args[i]);
  }
}

void println_args(std::string& out, std::span<const Value> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    print_value(out, args[i]);
  }
  out += '\n';
}

}  // namespace tavro::tmpl
