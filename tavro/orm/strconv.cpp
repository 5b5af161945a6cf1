/*
 * Parses decimal integers, floats and booleans from text. Each function returns std::nullopt and
 * writes through out on success; on failure it returns the Fail text and leaves out untouched.
 * Integers accept only ASCII digits after at most one sign and are checked against a bit width.
 * Low64Bits instead keeps the value modulo 2^64.
 */
#include "tavro/orm/strconv.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tavro::orm::strconv {
namespace {
// Example: Fail("ParseInt", "12x", "invalid syntax") gives strconv.ParseInt: parsing "12x":
// invalid syntax.
std::string Fail(std::string_view fn, std::string_view s, std::string_view why) {
  return fmt::format("strconv.{}: parsing \"{}\": {}", fn, s, why);
}
bool Digits(std::string_view s) {
  // Empty text is rejected here, which also covers a lone sign.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}
}  // namespace

std::optional<std::string> ParseInt(std::string_view s, int bits, int64_t* out) {
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  if (!Digits(body)) return Fail("ParseInt", s, "invalid syntax");
  // s is not empty once Digits has passed. from_chars rejects '+', so only that sign is stripped,
  // and '-' is left for it.
  std::string_view t = s[0] == '+' ? s.substr(1) : s;
  int64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // Example: bits 8 gives max 127 and min -128, so "200" is out of range.
  int64_t max = bits >= 64 ? INT64_MAX : (int64_t{1} << (bits - 1)) - 1;
  int64_t min = bits >= 64 ? INT64_MIN : -(int64_t{1} << (bits - 1));
  if (r.ec == std::errc::result_out_of_range || v > max || v < min) return Fail("ParseInt", s, "value out of range");
  *out = v;
  return std::nullopt;
}

std::optional<std::string> ParseUint(std::string_view s, int bits, uint64_t* out) {
  std::string_view t = !s.empty() && s[0] == '+' ? s.substr(1) : s;
  // A '+' passes the digit test but is still refused here; a '-' already fails Digits.
  if (!Digits(t) || (!s.empty() && s[0] == '+')) return Fail("ParseUint", s, "invalid syntax");
  uint64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // For bits 8, max is 255.
  uint64_t max = bits >= 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
  if (r.ec == std::errc::result_out_of_range || v > max) return Fail("ParseUint", s, "value out of range");
  *out = v;
  return std::nullopt;
}

std::optional<std::string> ParseFloat(std::string_view s, double* out) {
  std::string text(s);
  // Leading blanks are refused here because strtod would skip them.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return Fail("ParseFloat", s, "invalid syntax");
  char* end = nullptr;
  // errno is cleared because strtod sets it only on error.
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return Fail("ParseFloat", s, "invalid syntax");
  // Only overflow to infinity is reported; an underflow result is kept.
  if (errno == ERANGE && std::isinf(v)) return Fail("ParseFloat", s, "value out of range");
  *out = v;
  return std::nullopt;
}

std::optional<std::string> ParseBool(std::string_view s, bool* out) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
    *out = true;
    return std::nullopt;
  }
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    *out = false;
    return std::nullopt;
  }
  return Fail("ParseBool", s, "invalid syntax");
}

bool Low64Bits(std::string_view s, uint64_t* out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (!Digits(s)) return false;
  uint64_t v = 0;
  // Example: "18446744073709551617" yields 1, and "-1" yields 18446744073709551615.
  for (char c : s) v = v * 10 + static_cast<uint64_t>(c - '0');  // wraps modulo 2^64
  *out = neg ? uint64_t(0) - v : v;
  return true;
}

}  // namespace tavro::orm::strconv
