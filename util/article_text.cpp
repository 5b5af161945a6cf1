#include "util/article_text.h"

#include <cctype>
#include <cstdint>
#include <cstring>

#include "tavro/base/escape.h"

namespace util::article {

namespace {

// ASCII only: the needles are tag and attribute names, and the locale-aware call is slow per byte.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Position of the first case-insensitive occurrence of `lowerNeedle` at or after `from`.
std::size_t FindNoCase(std::string_view hay, std::string_view lowerNeedle, std::size_t from = 0) {
  if (lowerNeedle.size() > hay.size()) return std::string_view::npos;
  // Tag needles start with '<', which has no case: memchr jumps straight to the candidates.
  const bool caseless = !lowerNeedle.empty() && !(lowerNeedle[0] >= 'a' && lowerNeedle[0] <= 'z');
  for (std::size_t i = from; i + lowerNeedle.size() <= hay.size(); ++i) {
    if (caseless) {
      const void* p = std::memchr(hay.data() + i, lowerNeedle[0], hay.size() - lowerNeedle.size() - i + 1);
      if (!p) return std::string_view::npos;
      i = static_cast<std::size_t>(static_cast<const char*>(p) - hay.data());
    }
    std::size_t k = 0;
    while (k < lowerNeedle.size() && Lower(hay[i + k]) == lowerNeedle[k]) ++k;
    if (k == lowerNeedle.size()) return i;
  }
  return std::string_view::npos;
}

// Start of the first tag named `name` (lower case), i.e. "<name" followed by '>', '/' or space.
std::size_t FindTag(std::string_view html, std::string_view name, std::size_t from = 0) {
  std::string needle = "<" + std::string(name);
  for (std::size_t at = FindNoCase(html, needle, from); at != std::string_view::npos;
       at = FindNoCase(html, needle, at + 1)) {
    std::size_t after = at + needle.size();
    if (after >= html.size()) return std::string_view::npos;
    char c = html[after];
    if (c == '>' || c == '/' || std::isspace(static_cast<unsigned char>(c))) return at;
  }
  return std::string_view::npos;
}

// Decodes the character reference at the front of `s` (which starts with '&') into `out`;
// returns the bytes used, 0 when it is not one this knows (the '&' then stays as it is).
std::size_t DecodeReference(std::string_view s, std::string& out) {
  std::size_t semi = s.find(';');
  if (semi == std::string_view::npos || semi > 12) return 0;
  std::string_view name = s.substr(1, semi - 1);
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
  for (const auto& [n, v] : kNamed) {
    if (name == n) {
      out.append(v);
      return semi + 1;
    }
  }
  if (name.size() < 2 || name[0] != '#') return 0;
  bool hex = name[1] == 'x' || name[1] == 'X';
  std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return 0;
  uint32_t cp = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return 0;
    cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    if (cp > 0x10FFFF) cp = 0x110000;  // stays invalid without overflowing
  }
  // NUL, surrogates and values past U+10FFFF read as U+FFFD, as in HTML.
  tavro::AppendRune(out, cp == 0 ? 0xFFFD : cp);
  return semi + 1;
}

std::string DecodeReferences(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '&') {
      if (std::size_t n = DecodeReference(s.substr(i), out)) {
        i += n;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

}  // namespace

std::string_view BodyOf(std::string_view document) {
  std::size_t open = FindTag(document, "body");
  if (open == std::string_view::npos) return document;
  std::size_t start = document.find('>', open);
  std::size_t close = document.rfind("</body>");
  if (start == std::string_view::npos || close == std::string_view::npos || close <= start) return document;
  std::string_view body = document.substr(start + 1, close - start - 1);
  while (!body.empty() && body.front() == '\n') body.remove_prefix(1);
  while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  return body;
}

std::string_view FirstParagraph(std::string_view html) {
  std::size_t open = FindTag(html, "p");
  if (open == std::string_view::npos) return {};
  std::size_t start = html.find('>', open);
  if (start == std::string_view::npos) return {};
  std::size_t close = FindNoCase(html, "</p>", start);
  if (close == std::string_view::npos) return html.substr(start + 1);
  return html.substr(start + 1, close - start - 1);
}

std::string PlainText(std::string_view html) {
  std::string stripped;
  stripped.reserve(html.size());
  for (std::size_t i = 0; i < html.size();) {
    if (html[i] == '<') {
      std::size_t end = html.find('>', i);
      if (end == std::string_view::npos) break;
      // Inline markup sits inside words ("<em>x</em>y"); only a line break separates them.
      if (FindTag(html.substr(i, end + 1 - i), "br") == 0) stripped += ' ';
      i = end + 1;
      continue;
    }
    stripped += html[i++];
  }
  std::string decoded = DecodeReferences(stripped);
  std::string out;
  out.reserve(decoded.size());
  bool gap = false;
  for (char c : decoded) {
    // Control characters count as white space: they have no place in a one-line description.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

std::string FirstImage(std::string_view html) {
  std::size_t img = FindTag(html, "img");
  if (img == std::string_view::npos) return {};
  std::size_t end = html.find('>', img);
  std::string_view tag = html.substr(img, end == std::string_view::npos ? std::string_view::npos : end - img);
  for (std::size_t at = FindNoCase(tag, "src"); at != std::string_view::npos; at = FindNoCase(tag, "src", at + 3)) {
    if (!std::isspace(static_cast<unsigned char>(tag[at - 1]))) continue;
    std::size_t i = at + 3;
    while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
    if (i >= tag.size()) return {};
    char quote = tag[i];
    std::size_t valueEnd;
    if (quote == '"' || quote == '\'') {
      ++i;
      valueEnd = tag.find(quote, i);
    } else {
      valueEnd = tag.find_first_of(" \t\n\r/", i);
    }
    if (valueEnd == std::string_view::npos) valueEnd = tag.size();
    return DecodeReferences(tag.substr(i, valueEnd - i));
  }
  return {};
}

std::string Shorten(std::string_view text, std::size_t maxChars) {
  std::size_t chars = 0, cut = 0, lastGap = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (chars == maxChars) {
      cut = i;
      break;
    }
    if (text[i] == ' ') lastGap = i;
    ++chars;
  }
  if (cut == 0) return std::string(text);
  // A word gap in the second half keeps the last word whole; otherwise cut mid-word (CJK text).
  if (lastGap > 0 && lastGap * 2 >= cut) cut = lastGap;
  std::string out(text.substr(0, cut));
  out.append("\xE2\x80\xA6");
  return out;
}

}  // namespace util::article
