#include "util/reading_time.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace util {

namespace {

constexpr double kWordsPerMinute = 230;
constexpr double kCJKCharactersPerMinute = 500;

// The code point starting at s[at] and its length in bytes; a stray byte counts as itself.
char32_t decode(std::string_view s, size_t at, size_t& len) {
  const auto b = static_cast<unsigned char>(s[at]);
  len = 1;
  if (b < 0x80) return b;
  int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  if (more == 0 || at + more >= s.size()) return b;  // not a lead byte, or cut off
  char32_t cp = b & (0x3F >> more);
  for (int i = 1; i <= more; ++i) {
    const auto c = static_cast<unsigned char>(s[at + i]);
    if ((c & 0xC0) != 0x80) return b;
    cp = (cp << 6) | (c & 0x3F);
  }
  len = static_cast<size_t>(more) + 1;
  return cp;
}

bool isCJK(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) ||   // kana
         (c >= 0x3400 && c <= 0x4DBF) ||   // ideographs, extension A
         (c >= 0x4E00 && c <= 0x9FFF) ||   // unified ideographs
         (c >= 0xAC00 && c <= 0xD7AF) ||   // hangul syllables
         (c >= 0xF900 && c <= 0xFAFF) ||   // compatibility ideographs
         (c >= 0x20000 && c <= 0x2FFFF);   // supplementary ideographs
}

// Letters and digits of any script outside CJK; punctuation and markup break words.
bool isWordPart(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'';
  if (c >= 0x2000 && c <= 0x206F) return false;  // general punctuation
  if (c >= 0x3000 && c <= 0x303F) return false;  // CJK punctuation
  if (c >= 0xFF00 && c <= 0xFF0F) return false;  // full-width punctuation
  return true;
}

}  // namespace

int ReadingMinutes(std::string_view markdown) {
  int64_t words = 0, cjk = 0;
  bool inWord = false;
  for (size_t at = 0; at < markdown.size();) {
    const auto b = static_cast<unsigned char>(markdown[at]);
    // Plain ASCII, most of any text, without decoding: this runs on every article view.
    if (b < 0x80 && b != ']') {
      const bool part = isWordPart(b);
      if (part && !inWord) ++words;
      inWord = part;
      ++at;
      continue;
    }
    // "](target)": the address of a link or image is not read.
    if (b == ']' && markdown.compare(at, 2, "](") == 0) {
      size_t close = markdown.find(')', at + 2);
      if (close != std::string_view::npos) {
        at = close + 1;
        inWord = false;
        continue;
      }
    }
    size_t len = 1;
    const char32_t c = decode(markdown, at, len);
    at += len;
    if (isCJK(c)) {
      ++cjk;
      inWord = false;
    } else if (isWordPart(c)) {
      if (!inWord) ++words;
      inWord = true;
    } else {
      inWord = false;
    }
  }
  if (words == 0 && cjk == 0) return 0;
  const double minutes = static_cast<double>(words) / kWordsPerMinute + static_cast<double>(cjk) / kCJKCharactersPerMinute;
  return static_cast<int>(std::max(1.0, std::ceil(minutes)));
}

}  // namespace util
