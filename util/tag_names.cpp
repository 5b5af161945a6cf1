#include "util/tag_names.h"

#include <algorithm>

namespace util::tags {

namespace {

constexpr std::string_view kFullWidthComma = "\xEF\xBC\x8C";  // U+FF0C

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The database compares tags without regard to letter case; two spellings of one name would
// collide on its key, so the later one is dropped here.
bool SameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return Lower(x) == Lower(y); });
}

}  // namespace

std::string_view Trim(std::string_view name) {
  while (!name.empty() && IsSpace(name.front())) name.remove_prefix(1);
  while (!name.empty() && IsSpace(name.back())) name.remove_suffix(1);
  return name;
}

std::vector<std::string> FromKeywords(std::string_view keywords) {
  std::vector<std::string> out;
  while (!keywords.empty()) {
    size_t comma = keywords.find(',');
    size_t wide = keywords.find(kFullWidthComma);
    size_t cut = std::min(comma, wide);
    std::string_view part = keywords.substr(0, cut);
    if (cut == std::string_view::npos) keywords = {};
    else keywords.remove_prefix(cut + (cut == comma ? 1 : kFullWidthComma.size()));
    part = Trim(part);
    // "." and ".." could have no address of their own: browsers take them as path steps.
    if (part.empty() || part == "." || part == "..") continue;
    if (std::any_of(out.begin(), out.end(), [&](const std::string& seen) { return SameName(seen, part); })) continue;
    out.emplace_back(part);
  }
  return out;
}

}  // namespace util::tags
