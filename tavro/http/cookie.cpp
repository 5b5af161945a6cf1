/*
 * Splits each Cookie header on semicolons into name=value pairs and trims blanks around each pair
 * and name. Pairs whose name is not a token, or whose value holds a forbidden byte, are dropped.
 */
#include "tavro/http/cookie.h"

namespace tavro::http {

namespace {
std::string_view Trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Token bytes are printable ASCII other than space and the listed separators; controls, DEL and
// bytes above 127 fail.
bool IsTokenByte(unsigned char c) {
  if (c <= 32 || c >= 127) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) == std::string_view::npos;
}

bool ValidName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!IsTokenByte(c)) return false;
  }
  return true;
}

bool ValidValueByte(unsigned char b) { return b >= 0x20 && b < 0x7f && b != '"' && b != ';' && b != '\\'; }
}  // namespace

std::vector<Cookie> ReadCookies(const Header& h, std::string_view filter) {
  std::vector<Cookie> out;
  for (const auto& [key, rawLine] : h) {
    if (!EqualFold(key, "Cookie")) continue;
    std::string_view line = Trim(rawLine);
    while (!line.empty()) {
      size_t semi = line.find(';');
      std::string_view part = Trim(line.substr(0, semi));
      line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
      // Empty pieces, as from ";;" or a trailing ";", are skipped.
      if (part.empty()) continue;
      size_t eq = part.find('=');
      std::string_view name = Trim(part.substr(0, eq));
      // A piece without '=' becomes a cookie with an empty value. "a= 1" keeps the space and gives
      // " 1", since the value itself is never trimmed.
      std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
      if (!ValidName(name)) continue;
      if (!filter.empty() && filter != name) continue;
      if (value.size() > 1 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      bool ok = true;
      // Checked after unquoting: "x y" yields x y, since space passes, while any value holding a
      // backslash is dropped.
      for (unsigned char c : value) ok = ok && ValidValueByte(c);
      if (!ok) continue;
      out.push_back(Cookie{std::string(name), std::string(value)});
    }
  }
  return out;
}

}  // namespace tavro::http
