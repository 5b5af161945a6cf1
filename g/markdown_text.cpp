/*
 * Text helpers shared by the passes: the set of backslash-escapable punctuation, HTML escaping of
 * four special bytes, recognition of entity length, and removal of backslash escapes.
 */
#include "g/markdown_text.h"

#include <cstring>

namespace g::markdown {

bool IsEscapable(char c) {
  switch (c) {
    case '\\': case '`': case '*': case '_': case '{': case '}': case '[': case ']': case '(': case ')':
    case '#': case '+': case '-': case '.': case '!': case ':': case '|': case '&': case '<': case '>':
      return true;
    default:
      return false;
  }
}

namespace {

// Bytes that need an entity; a table keeps the scan over long runs of plain text cheap.
struct EscapeTable {
  bool special[256] = {};
  constexpr EscapeTable() { special['&'] = special['<'] = special['>'] = special['"'] = true; }
};
constexpr EscapeTable kEscape;

}  // namespace

void AppendEscaped(std::string& out, std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
  const char* start = p;
  // Unchanged runs between special bytes are copied with a single append each.
  for (; p < end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!kEscape.special[c]) continue;
    out.append(start, std::size_t(p - start));
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      default: out.append("&quot;"); break;
    }
    start = p + 1;
  }
  out.append(start, std::size_t(end - start));
}

// s starts at '&'. The result is the length including ';', or 0. "&amp;" gives 5, and "&#x1F;"
// gives 6. The name is limited to alphanumerics and stops before index 40.
std::size_t EntityLength(std::string_view s) {
  std::size_t i = 1;
  bool numeric = i < s.size() && s[i] == '#';
  if (numeric) {
    ++i;
    if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) ++i;
  }
  std::size_t nameStart = i;
  while (i < s.size() && i < 40 && IsAlnum(s[i])) ++i;
  if (i == nameStart || i >= s.size() || s[i] != ';') return 0;
  // A named entity must start with a letter, so "&1a;" gives 0.
  if (!numeric && !IsLetter(s[nameStart])) return 0;
  return i + 1;
}

void AppendUnescaped(std::string& out, std::string_view s) {
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    // The backslash is dropped and the escaped character kept. ++i skips that character, so it
    // cannot start another escape. A backslash before other characters, as in "\q", stays.
    if (s[i] == '\\' && IsEscapable(s[i + 1])) {
      out.append(s.substr(start, i - start));
      start = ++i;
    }
  }
  out.append(s.substr(start));
}

}  // namespace g::markdown
