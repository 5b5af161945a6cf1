#include "util/xml_text.h"

#include <cstdint>

namespace util::xml {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool Allowed(uint32_t cp) {
  if (cp < 0x20) return cp == 0x9 || cp == 0xA || cp == 0xD;
  if (cp <= 0xD7FF) return true;
  if (cp < 0xE000) return false;  // surrogates (only reachable through bad decoding)
  if (cp <= 0xFFFD) return true;
  return cp >= 0x10000 && cp <= 0x10FFFF;
}

// Length of the well-formed UTF-8 sequence at the front of `s` and its code point; 0 when the
// bytes there are not one (overlong forms, surrogates and values past U+10FFFF included).
std::size_t Decode(std::string_view s, uint32_t& cp) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len;
  uint32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Printable ASCII and the three allowed controls pass as they are; everything else is decoded.
bool PlainByte(unsigned char c) { return (c >= 0x20 && c < 0x80) || c == 0x9 || c == 0xA || c == 0xD; }

}  // namespace

std::string SafeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // A run of plain bytes is copied in one piece: most of an article is.
    std::size_t run = 0;
    while (run < text.size() && PlainByte(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.substr(0, run));
    text.remove_prefix(run);
    if (text.empty()) break;
    uint32_t cp = 0;
    std::size_t n = Decode(text, cp);
    if (n == 0) {
      out.append(kReplacement);
      text.remove_prefix(1);
      continue;
    }
    if (Allowed(cp)) out.append(text.substr(0, n));
    text.remove_prefix(n);
  }
  return out;
}

}  // namespace util::xml
