#pragma once
// Character classes and HTML escaping shared by the Markdown block and inline passes.
#include <cstddef>
#include <string>
#include <string_view>

namespace g::markdown {

// Block containers (quotes, lists) nest at most this deep; deeper ones are dropped with their
// content. Links, images and emphasis nest at most this deep too; deeper ones stay plain text.
inline constexpr int kMaxNesting = 16;

inline bool IsBlank(char c) { return c == ' ' || c == '\n'; }
inline bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAlnum(char c) { return IsLetter(c) || IsDigit(c); }
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
// ASCII punctuation.
inline bool IsPunct(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}
// The twenty characters a backslash escapes; before any other character it is a plain backslash.
bool IsEscapable(char c);

// Appends `s` with &, <, > and " written as entities.
void AppendEscaped(std::string& out, std::string_view s);
// Length of the entity reference ("&amp;", "&#169;", "&#x1F600;") at the start of `s`, 0 if none.
std::size_t EntityLength(std::string_view s);
// Appends `s` without its backslash escapes (a backslash before one of the twenty characters).
void AppendUnescaped(std::string& out, std::string_view s);

}  // namespace g::markdown
