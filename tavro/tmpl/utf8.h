/*
 * Decodes and encodes UTF-8 one rune at a time, and count walks a text with decode. Malformed
 * input never stalls a walk: decode then consumes one byte and yields kError.
 */
#pragma once
// Minimal UTF-8 decoding shared by the escapers and text functions.
#include <cstdint>
#include <string>
#include <string_view>

namespace tavro::tmpl::utf8 {

// The replacement character U+FFFD, returned for any malformed sequence.
constexpr char32_t kError = 0xFFFD;

// Decodes the rune at s[i]; sets `width` to the bytes used (1 for an invalid byte).
inline char32_t decode(std::string_view s, std::size_t i, int& width) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) { width = 1; return c; }
  std::size_t n = s.size() - i;
  // Leads C0 and C1 are excluded as overlong forms; e.g. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  if (c >= 0xC2 && c <= 0xDF && n >= 2 && (b(i + 1) & 0xC0) == 0x80) {
    width = 2;
    return (char32_t(c & 0x1F) << 6) | (b(i + 1) & 0x3F);
  }
  if (c >= 0xE0 && c <= 0xEF && n >= 3 && (b(i + 1) & 0xC0) == 0x80 && (b(i + 2) & 0xC0) == 0x80) {
    char32_t r = (char32_t(c & 0x0F) << 12) | (char32_t(b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    // Rejects overlong forms below 0x800 and the surrogates D800 to DFFF.
    if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) { width = 3; return r; }
  }
  if (c >= 0xF0 && c <= 0xF4 && n >= 4 && (b(i + 1) & 0xC0) == 0x80 && (b(i + 2) & 0xC0) == 0x80 &&
      (b(i + 3) & 0xC0) == 0x80) {
    char32_t r = (char32_t(c & 0x07) << 18) | (char32_t(b(i + 1) & 0x3F) << 12) | (char32_t(b(i + 2) & 0x3F) << 6) |
                 (b(i + 3) & 0x3F);
    // Rejects overlong forms and values above U+10FFFF.
    if (r >= 0x10000 && r <= 0x10FFFF) { width = 4; return r; }
  }
  // Only the lead byte is consumed, so the next byte is tried as a new start.
  width = 1;
  return kError;
}

inline void encode(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += char(r);
  } else if (r < 0x800) {
    out += char(0xC0 | (r >> 6));
    out += char(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += char(0xE0 | (r >> 12));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  } else {
    out += char(0xF0 | (r >> 18));
    out += char(0x80 | ((r >> 12) & 0x3F));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  }
}

// Number of runes in s.
inline std::size_t count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    int w;
    // Each invalid byte counts as one rune.
    decode(s, i, w);
    i += w;
    ++n;
  }
  return n;
}

}  // namespace tavro::tmpl::utf8
