#include "tavro/http/header.h"

#include <algorithm>
#include <array>

namespace tavro::http {

namespace {
constexpr char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
constexpr char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Visible ASCII but the separators: the characters of a header name. A table, because every
// header of every request and answer is checked.
constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> t{};
  for (int c = 33; c < 127; ++c) t[c] = true;
  for (char c : std::string_view("()<>@,;:\\\"/[]?={}")) t[static_cast<unsigned char>(c)] = false;
  return t;
}();

bool IsTokenChar(unsigned char c) { return kTokenChars[c]; }

// Each byte as it appears in a canonical name: [0] after "-" or at the start, [1] elsewhere;
// 0 for bytes that are not token characters. Every header of every request and answer passes.
constexpr std::array<std::array<char, 256>, 2> kCanonical = [] {
  std::array<std::array<char, 256>, 2> t{};
  for (int c = 0; c < 256; ++c) {
    if (!kTokenChars[c]) continue;
    t[0][c] = Upper(static_cast<char>(c));
    t[1][c] = Lower(static_cast<char>(c));
  }
  return t;
}();
}  // namespace

bool ValidHeaderFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string CanonicalHeaderKey(std::string_view key) {
  std::string out(key);
  size_t inWord = 0;
  for (char& c : out) {
    char m = kCanonical[inWord][static_cast<unsigned char>(c)];
    if (m == 0) return std::string(key);
    c = m;
    inWord = m != '-';
  }
  return out;
}

std::string_view Header::Get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (EqualFold(f.first, name)) return f.second;
  }
  return {};
}

std::vector<std::string> Header::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& f : fields_) {
    if (EqualFold(f.first, name)) out.push_back(f.second);
  }
  return out;
}

bool Header::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Field& f) { return EqualFold(f.first, name); });
}

void Header::Set(std::string_view name, std::string_view value) {
  auto it = std::find_if(fields_.begin(), fields_.end(),
                         [&](const Field& f) { return EqualFold(f.first, name); });
  if (it == fields_.end()) {
    fields_.emplace_back(CanonicalHeaderKey(name), std::string(value));
    return;
  }
  it->second.assign(value);
  // Drop any later duplicates so that exactly one value remains.
  fields_.erase(std::remove_if(it + 1, fields_.end(),
                               [&](const Field& f) { return EqualFold(f.first, name); }),
                fields_.end());
}

void Header::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(CanonicalHeaderKey(name), std::string(value));
}

void Header::Del(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const Field& f) { return EqualFold(f.first, name); }),
                fields_.end());
}

}  // namespace tavro::http
