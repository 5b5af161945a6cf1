// Route patterns added to a tree, then request paths matched against it.
#include <any>
#include <string>
#include <vector>

#include "fuzz/entries.h"
#include "tavro/context/params.h"
#include "tavro/tree.h"

namespace tavro::fuzz {
namespace {

std::vector<std::string_view> Lines(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    size_t nl = s.find('\n');
    out.push_back(s.substr(0, nl));
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return out;
}

// The request path a pattern without parameters, expressions or stars stands for: patterns are
// taken without '/' and blanks at both ends. Empty when the pattern is not such a literal.
std::string LiteralPath(std::string_view pattern) {
  size_t b = pattern.find_first_not_of("/ ");
  if (b == std::string_view::npos) return "/";
  pattern = pattern.substr(b, pattern.find_last_not_of("/ ") - b + 1);
  for (char c : pattern) {
    if (c == ':' || c == '*' || c == '(' || c == ')' || c == '?' || c == '\\' || c == '[' || c == '{') return {};
  }
  std::string path = "/" + std::string(pattern);
  if (path.find("//") != std::string::npos || path.find("/./") != std::string::npos ||
      path.find("/../") != std::string::npos || path.ends_with("/.") || path.ends_with("/..")) {
    return {};
  }
  return path;
}

}  // namespace

void Route(std::string_view data) {
  std::vector<std::string_view> lines = Lines(data);
  size_t split = 0;
  while (split < lines.size() && lines[split] != "---") ++split;
  if (split > 64) return;  // many routes only make single runs slow

  Tree tree;
  std::vector<std::string> literals;
  for (size_t i = 0; i < split; ++i) {
    std::string_view pattern = lines[i];
    size_t start = 0, segments = 0, optional = 0;
    while (start <= pattern.size()) {
      size_t slash = pattern.find('/', start);
      SegmentScan scan = splitSegment(pattern.substr(start, slash == std::string_view::npos ? slash : slash - start));
      ++segments;
      if (!scan.params.empty() && scan.params.front() == ":") ++optional;
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    // Patterns come from the application's code, not from requests. Each optional segment
    // doubles the leaves and every leaf compiles an expression as long as the pattern, so
    // patterns far beyond any real route only make single runs slow.
    if (segments > 32 || optional > 6) continue;
    if (tree.AddRouter(pattern, std::any(i))) continue;
    if (std::string path = LiteralPath(pattern); !path.empty()) literals.push_back(std::move(path));
  }

  context::RouteParams params;
  auto match = [&](std::string_view path) {
    params.ResetParams();
    const std::any* found = tree.Match(path, params);
    if (!found) return false;
    const size_t* index = std::any_cast<size_t>(found);
    Require(index && *index < split, "Match returned a value that was never added");
    (void)params.Params();
    return true;
  };
  for (const std::string& literal : literals) {
    Require(match(literal), "the literal route " + literal + " does not match itself");
  }
  for (size_t i = split + 1; i < lines.size(); ++i) (void)match(lines[i]);
}

}  // namespace tavro::fuzz
