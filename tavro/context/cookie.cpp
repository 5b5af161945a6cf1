/*
 * Builds a Set-Cookie value by appending to one string: name and value pass through
 * appendSanitized, then the positional CookieArg options add Expires with Max-Age, Path, Domain,
 * Secure and HttpOnly in that order. Expires is computed from the caller's `now` plus the max age
 * with std::chrono calendar types, so AppendCookie gives the same text for the same `now`;
 * CookieText supplies the current clock.
 */
#include "tavro/context/cookie.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace tavro::context {

namespace {

// Rewrites only the bytes just appended, starting at `at`, so earlier content of `out` is
// untouched. Names turn CR and LF into '-' and keep ';'; values turn CR, LF and ';' into ' ', so a
// value cannot end the pair or start a new header line.
void appendSanitized(std::string& out, std::string_view s, bool isName) {
  std::size_t at = out.size();
  out += s;
  for (std::size_t i = at; i < out.size(); ++i) {
    char& c = out[i];
    if (c == '\n' || c == '\r') {
      c = isName ? '-' : ' ';
    } else if (c == ';' && !isName) {
      c = ' ';
    }
  }
}

// 24 bytes hold any int64 in decimal, so to_chars cannot run out of room here.
void appendInt(std::string& out, std::int64_t v) {
  std::array<char, 24> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  out.append(buf.data(), end);
}

// Always two digits, the tens taken modulo 10: 7 gives "07", 123 gives "23".
void append2(std::string& out, unsigned v) {
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

// RFC 1123 date in UTC, e.g. "Tue, 10 Nov 2009 23:00:00 UTC". Expiry dates beyond the year 9999
// are written as its last second, so a huge max age still gives a well-formed date.
void appendExpires(std::string& out, std::chrono::system_clock::time_point now, std::int64_t maxAge) {
  using namespace std::chrono;
  constexpr std::int64_t kLast = 253402300799;  // 9999-12-31 23:59:59 UTC
  std::int64_t t = duration_cast<seconds>(now.time_since_epoch()).count();
  // Comparing maxAge with kLast - t instead of adding keeps t + maxAge from overflowing when
  // maxAge is near the int64 maximum.
  t = maxAge > kLast - t ? kLast : t + maxAge;
  // Floor division for times before the epoch: t = -1 gives day -1 and secs 86399, printed as
  // 23:59:59.
  sys_days day{days{t >= 0 ? t / 86400 : (t - 86399) / 86400}};
  std::int64_t secs = t - day.time_since_epoch().count() * std::int64_t{86400};
  year_month_day ymd{day};
  weekday wd{day};
  static constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  out += kDays[wd.c_encoding()];
  out += ", ";
  append2(out, static_cast<unsigned>(ymd.day()));
  out.push_back(' ');
  out += kMonths[static_cast<unsigned>(ymd.month()) - 1];
  out.push_back(' ');
  int y = static_cast<int>(ymd.year());
  // Pads the year to four digits, so 42 becomes "0042".
  if (y < 1000) out.append(y < 10 ? "000" : y < 100 ? "00" : "0");
  appendInt(out, y);
  out.push_back(' ');
  append2(out, static_cast<unsigned>(secs / 3600));
  out.push_back(':');
  append2(out, static_cast<unsigned>(secs / 60 % 60));
  out.push_back(':');
  append2(out, static_cast<unsigned>(secs % 60));
  out += " UTC";
}

}  // namespace

void AppendCookie(std::string& out, std::string_view name, std::string_view value,
                  std::span<const CookieArg> others, std::chrono::system_clock::time_point now) {
  using Kind = CookieArg::Kind;
  appendSanitized(out, name, true);
  out.push_back('=');
  appendSanitized(out, value, false);

  if (!others.empty()) {
    // Only an Int first option is a max age: positive adds Expires and Max-Age, negative gives
    // Max-Age=0, zero adds nothing.
    std::int64_t maxAge = others[0].kind() == Kind::Int ? others[0].intValue() : 0;
    if (maxAge > 0) {
      out += "; Expires=";
      appendExpires(out, now, maxAge);
      out += "; Max-Age=";
      appendInt(out, maxAge);
    } else if (maxAge < 0) {
      out += "; Max-Age=0";
    }
  }
  // Fewer than two options default Path to "/"; a second option that is empty or not text leaves
  // Path out.
  if (others.size() < 2) {
    out += "; Path=/";
  } else if (others[1].kind() == Kind::Text && !others[1].text().empty()) {
    out += "; Path=";
    appendSanitized(out, others[1].text(), false);
  }
  if (others.size() > 2 && others[2].kind() == Kind::Text && !others[2].text().empty()) {
    out += "; Domain=";
    appendSanitized(out, others[2].text(), false);
  }
  if (others.size() > 3) {
    const CookieArg& s = others[3];
    // The kind decides, not the value: an Int 0 in this position still adds Secure.
    bool secure = s.kind() == Kind::Bool ? s.boolValue()
                                          : s.kind() != Kind::Absent && !(s.kind() == Kind::Text && s.text().empty());
    if (secure) out += "; Secure";
  }
  // Only boolean true counts; 1 or the text "true" add nothing.
  if (others.size() > 4 && others[4].kind() == Kind::Bool && others[4].boolValue()) out += "; HttpOnly";
}

std::string CookieText(std::string_view name, std::string_view value, std::initializer_list<CookieArg> others) {
  std::string out;
  out.reserve(name.size() + value.size() + 96);
  AppendCookie(out, name, value, std::span<const CookieArg>(others.begin(), others.size()),
               std::chrono::system_clock::now());
  return out;
}

// Starts from an empty string, giving the same text AppendCookie writes for a name.
std::string sanitizeName(std::string_view name) {
  std::string out;
  appendSanitized(out, name, true);
  return out;
}

std::string sanitizeValue(std::string_view value) {
  std::string out;
  appendSanitized(out, value, false);
  return out;
}

}  // namespace tavro::context
