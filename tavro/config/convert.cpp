#include "tavro/config/convert.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tavro::config {
namespace {

// Length of the valid UTF-8 sequence at the start of s, or 0 when it is not valid.
size_t Utf8SequenceLength(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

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

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    size_t n = Utf8SequenceLength(s.substr(i));
    if (n > 1) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i++]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (n == 1 && c >= 0x20 && c != 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  out += '"';
  return out;
}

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
  if (EqualFold(body, "nan") && body.size() == s.size()) return std::numeric_limits<double>::quiet_NaN();
  if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body[0])) || body[0] == '.')) {
    return NumError(fn, s, "invalid syntax");
  }
  double value = 0;
  std::from_chars_result r{};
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
  if (r.ptr != end) return NumError(fn, s, "invalid syntax");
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
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

}  // namespace tavro::config
