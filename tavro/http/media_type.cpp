/*
 * Parses media-type header values. MediaTypeOnly takes the part before the first ";", trimmed and
 * lower-cased. ParseMediaType then walks the rest as ";"-separated name=value pairs, reading names
 * with TokenLen and values with ConsumeValue. Names ending in "*" are held apart until all pairs
 * are read. DecodeExtended then decodes them, and each is stored under its name without the star,
 * replacing a plain value of that name.
 */
#include "tavro/http/media_type.h"

#include "tavro/http/values.h"

namespace tavro::http {

namespace {
std::string_view TrimSpace(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool IsSpecial(unsigned char c) {
  return std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsTokenChar(unsigned char c) {
  // Controls, space, DEL and bytes above 127 are never token characters.
  if (c <= 32 || c >= 127) return false;
  return !IsSpecial(c);
}

size_t TokenLen(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsTokenChar(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// Reads a token or a quoted string at the start of s; advances s. False when neither is there.
bool ConsumeValue(std::string_view& s, std::string& out) {
  out.clear();
  if (s.empty()) return false;
  if (s.front() != '"') {
    size_t n = TokenLen(s);
    if (n == 0) return false;
    out.assign(s.substr(0, n));
    s.remove_prefix(n);
    return true;
  }
  // A quoted value fails if it has no closing quote or holds CR or LF.
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    // A backslash escapes only a special character (a quote, a backslash, ...). Browsers send
    // file names such as C:\photo.png unescaped, and those backslashes are part of the name.
    if (c == '\\' && i + 1 < s.size() && IsSpecial(static_cast<unsigned char>(s[i + 1]))) {
      out.push_back(s[++i]);
    } else if (c == '\r' || c == '\n') {
      return false;
    } else {
      out.push_back(c);
    }
  }
  return false;
}

// RFC 2231 extended value: charset'language'percent-encoded.
bool DecodeExtended(std::string_view v, std::string& out) {
  // Expects two single quotes, as in utf-8''a%20b. The language between them is ignored, and only
  // the utf-8 and us-ascii charsets are accepted.
  size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return false;
  size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return false;
  std::string charset = Lower(v.substr(0, q1));
  if (charset != "utf-8" && charset != "us-ascii") return false;
  // The text after the second quote goes through PathUnescape, and a failure there rejects the
  // whole value.
  auto decoded = PathUnescape(v.substr(q2 + 1));
  if (!decoded) return false;
  out = *decoded;
  return true;
}
}  // namespace

std::string MediaTypeOnly(std::string_view value) {
  return Lower(TrimSpace(value.substr(0, value.find(';'))));
}

Result<MediaType> ParseMediaType(std::string_view value) {
  MediaType mt;
  mt.Type = MediaTypeOnly(value);
  if (mt.Type.empty()) return Error("mime: no media type");
  size_t semi = value.find(';');
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : value.substr(semi);
  // Starred names such as "filename*" go here, so that "filename" and "filename*" do not count as
  // duplicates of each other.
  std::map<std::string, std::string, std::less<>> extended;
  std::string v;
  while (true) {
    rest = TrimSpace(rest);
    if (rest.empty()) break;
    if (rest.front() != ';') return Error("mime: invalid media parameter");
    rest.remove_prefix(1);
    rest = TrimSpace(rest);
    if (rest.empty()) break;  // a trailing semicolon is tolerated
    size_t n = TokenLen(rest);
    if (n == 0) return Error("mime: invalid media parameter");
    std::string key = Lower(rest.substr(0, n));
    rest.remove_prefix(n);
    rest = TrimSpace(rest);
    if (rest.empty() || rest.front() != '=') return Error("mime: invalid media parameter");
    rest.remove_prefix(1);
    rest = TrimSpace(rest);
    if (!ConsumeValue(rest, v)) return Error("mime: invalid media parameter");
    auto& target = key.back() == '*' ? extended : mt.Params;
    // Names are lower-cased first, so "Charset" and "charset" count as a duplicate.
    if (target.count(key)) return Error("mime: duplicate parameter name");
    target.emplace(std::move(key), v);
  }
  for (const auto& [k, raw] : extended) {
    std::string decoded;
    // An undecodable starred value is dropped, which leaves any plain value of the same name in
    // place.
    if (DecodeExtended(raw, decoded)) mt.Params[k.substr(0, k.size() - 1)] = decoded;
  }
  return mt;
}

}  // namespace tavro::http
