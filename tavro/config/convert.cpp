/*
 * Turns configuration text into integers and doubles, failing with messages shaped like "fn:
 * parsing \"s\": invalid syntax" or "...: value out of range", and supplies the ASCII lower-casing
 * and trimming used on keys and lines. ParseInt accumulates the digits itself so overflow is
 * caught digit by digit. ParseFloat strips the sign and the special words, leaves the digits to
 * std::from_chars, and calls strtod only to tell overflow from underflow.
 */
#include "tavro/config/convert.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "tavro/base/sprintf.h"

namespace tavro::config {
namespace {

// Only a is lowered, so b must already be lower case, as each caller's literal is.
bool EqualFold(std::string_view a, std::string_view b) { return ToLower(a) == b; }

Error NumError(std::string_view fn, std::string_view s, std::string_view what) {
  std::string msg(fn);
  msg += ": parsing ";
  msg += Quote(s);
  msg += ": ";
  msg += what;
  return Error(std::move(msg));
}

}  // namespace

std::string Quote(std::string_view s) { return Sprintf("%q", s); }

Result<int64_t> ParseInt(std::string_view s, std::string_view fn) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return NumError(fn, s, "invalid syntax");
  // Accumulate the magnitude; overflow is reported as soon as it happens.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t n = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return NumError(fn, s, "invalid syntax");
    uint64_t d = static_cast<uint64_t>(ch - '0');
    if (n > (limit - d) / 10) return NumError(fn, s, "value out of range");
    n = n * 10 + d;
  }
  // 2^63 has no positive int64_t form, so negating it would overflow; it maps straight to the
  // minimum.
  if (negative) return n == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

Result<double> ParseFloat(std::string_view s) {
  constexpr std::string_view fn = "strconv.ParseFloat";
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (EqualFold(body, "inf") || EqualFold(body, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  // The length test accepts only an unsigned "nan"; "-nan" falls through and fails as invalid
  // syntax.
  if (EqualFold(body, "nan") && body.size() == s.size()) return std::numeric_limits<double>::quiet_NaN();
  // After the single sign a digit or "." must follow, so "", "--1" and "+e5" fail here.
  if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body[0])) || body[0] == '.')) {
    return NumError(fn, s, "invalid syntax");
  }
  double value = 0;
  std::from_chars_result r{};
  // from_chars with chars_format::hex reads neither a "0x" prefix nor a sign, so both are removed
  // first and the sign is applied at the end.
  const bool hex = body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
  if (hex) {
    // Hexadecimal mantissas need a binary exponent.
    if (body.find_first_of("pP") == std::string_view::npos) return NumError(fn, s, "invalid syntax");
    std::string_view rest = body.substr(2);
    if (rest.empty() || rest[0] == '+' || rest[0] == '-') return NumError(fn, s, "invalid syntax");
    r = std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::hex);
  } else {
    r = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  }
  const char* end = body.data() + body.size();
  // Text left after a parsed prefix, as in "1.5x", makes the whole value invalid.
  if (r.ptr != end) return NumError(fn, s, "invalid syntax");
  // from_chars reports overflow and underflow alike; strtod on the full signed text tells them
  // apart, giving ±inf for overflow and a tiny or zero value for underflow, which already carries
  // the sign.
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow is an error; a value too small for a double becomes the nearest one.
    std::string copy(s);
    errno = 0;
    double near = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(near)) return NumError(fn, s, "value out of range");
    return near;
  }
  if (r.ec != std::errc()) return NumError(fn, s, "invalid syntax");
  return sign * value;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  // The result is a view into s and lives only as long as s does.
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

}  // namespace tavro::config
