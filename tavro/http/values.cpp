/*
 * Decodes and encodes percent escapes, and keeps query values in a map sorted by key, each key
 * holding a list of values. ParseQueryInto splits on '&', skips empty pairs and pairs holding ';',
 * and unescapes key and value in query form. It appends them with Add, so repeated keys keep their
 * arrival order. The first failure is returned, but later good pairs still go in. Encode walks the
 * keys in order and escapes each pair back with QueryEscape.
 */
#include "tavro/http/values.h"

namespace tavro::http {

namespace {
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> Unescape(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // A '%' must be followed by two hex digits; "%4" at the end or "%zz" fails, and the error
      // shows up to three bytes from the '%'.
      if (i + 2 >= s.size() || HexVal(s[i + 1]) < 0 || HexVal(s[i + 2]) < 0) {
        std::string_view bad = s.substr(i, 3);
        return Error("invalid URL escape \"" + std::string(bad) + "\"");
      }
      // "%41" decodes to 'A' (4*16+1 = 65); i then skips the two digits.
      out.push_back(static_cast<char>(HexVal(s[i + 1]) * 16 + HexVal(s[i + 2])));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Letters, digits and "-_.~" are the only bytes written without escaping.
bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

std::string Escape(std::string_view s, bool spaceAsPlus) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && spaceAsPlus) {
      out.push_back('+');
    } else {
      out.push_back('%');
      // High nibble, then low nibble, in upper-case hex: '/' (0x2F) becomes "%2F".
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

const std::vector<std::string>& EmptyList() {
  static const std::vector<std::string> empty;
  return empty;
}
}  // namespace

std::string_view Values::Get(std::string_view key) const {
  auto it = map_.find(key);
  // A key whose list is empty, which Raw() allows, reads as absent.
  if (it == map_.end() || it->second.empty()) return {};
  return it->second.front();
}

const std::vector<std::string>& Values::All(std::string_view key) const {
  auto it = map_.find(key);
  return it == map_.end() ? EmptyList() : it->second;
}

void Values::Set(std::string_view key, std::string_view value) {
  // operator[] creates the key when missing; assign then replaces every earlier value with the
  // single new one.
  auto& list = map_[std::string(key)];
  list.assign(1, std::string(value));
}

void Values::Add(std::string_view key, std::string_view value) {
  auto it = map_.find(key);
  // Looking the key up first avoids building a std::string key when it already exists.
  if (it == map_.end()) it = map_.emplace(std::string(key), std::vector<std::string>{}).first;
  it->second.emplace_back(value);
}

void Values::Del(std::string_view key) {
  auto it = map_.find(key);
  if (it != map_.end()) map_.erase(it);
}

std::string Values::Encode() const {
  std::string out;
  for (const auto& [k, list] : map_) {
    for (const auto& v : list) {
      if (!out.empty()) out.push_back('&');
      out += QueryEscape(k);
      out.push_back('=');
      out += QueryEscape(v);
    }
  }
  return out;
}

Error ParseQueryInto(std::string_view query, Values& into) {
  Error first;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // A pair holding ';' is rejected whole, and only the first error is kept.
    if (pair.find(';') != std::string_view::npos) {
      if (!first) first = Error("invalid semicolon separator in query");
      continue;
    }
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view rawKey = pair.substr(0, eq);
    // A pair without '=' gives an empty value: "a&b=2" yields a="" and b="2".
    std::string_view rawValue = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    auto key = QueryUnescape(rawKey);
    if (!key) {
      if (!first) first = key.error();
      continue;
    }
    auto value = QueryUnescape(rawValue);
    if (!value) {
      if (!first) first = value.error();
      continue;
    }
    into.Add(*key, *value);
  }
  return first;
}

Values ParseQuery(std::string_view query) {
  Values v;
  (void)ParseQueryInto(query, v);
  return v;
}

Result<std::string> QueryUnescape(std::string_view s) { return Unescape(s, true); }
Result<std::string> PathUnescape(std::string_view s) { return Unescape(s, false); }
std::string QueryEscape(std::string_view s) { return Escape(s, true); }
std::string PathEscape(std::string_view s) { return Escape(s, false); }

}  // namespace tavro::http
