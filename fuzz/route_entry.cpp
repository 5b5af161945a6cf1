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

// A pattern without parameters, expressions or stars, written the way the router is given one.
bool IsLiteral(std::string_view pattern) {
  if (pattern.empty() || pattern.front() != '/') return false;
  for (char c : pattern) {
    if (c == ':' || c == '*' || c == '(' || c == ')' || c == '?' || c == '\\' || c == '[' || c == '{') return false;
  }
  return pattern.find("//") == std::string_view::npos && pattern.find("/./") == std::string_view::npos &&
         pattern.find("/../") == std::string_view::npos;
}

}  // namespace

void Route(std::string_view data) {
  std::vector<std::string_view> lines = Lines(data);
  size_t split = 0;
  while (split < lines.size() && lines[split] != "---") ++split;
  if (split > 64) return;  // many routes only make single runs slow

  Tree tree;
  std::vector<std::string_view> literals;
  for (size_t i = 0; i < split; ++i) {
    std::string_view pattern = lines[i];
    size_t start = 0;
    while (start <= pattern.size()) {
      size_t slash = pattern.find('/', start);
      (void)splitSegment(pattern.substr(start, slash == std::string_view::npos ? slash : slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    if (tree.AddRouter(pattern, std::any(i))) continue;
    if (IsLiteral(pattern)) literals.push_back(pattern);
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
  for (std::string_view literal : literals) {
    Require(match(literal), "the literal route " + std::string(literal) + " does not match itself");
  }
  for (size_t i = split + 1; i < lines.size(); ++i) (void)match(lines[i]);
}

}  // namespace tavro::fuzz
