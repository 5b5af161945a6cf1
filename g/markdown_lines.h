#pragma once
// Tests on single lines (without their line end) that the block pass makes.
#include <cstddef>
#include <string_view>

namespace g::markdown {

// Leading spaces of a line.
std::size_t Indent(std::string_view line);
bool IsBlankLine(std::string_view line);
// Level of a heading written with hash signs ("## Title"): one to six of them and a space.
int HashHeadingLevel(std::string_view line);
// Level of the line under a heading: 1 for equals signs, 2 for dashes, 0 otherwise.
int UnderlineLevel(std::string_view line);
// A horizontal rule: three or more of '*', '-' or '_' (one kind), blanks between allowed.
bool IsRule(std::string_view line);
// Length of a block quote's mark ("> "), or 0.
std::size_t QuoteMark(std::string_view line);
// A list item's start: up to three spaces, then "-", "*" or "+", or a number and a period,
// then a space.
struct ListMark {
  bool ordered = false;
  std::size_t content = 0;  // where the item's text starts; 0 when the line is no list item
  std::size_t indent = 0;   // lines indented this far continue the item
  unsigned number = 1;
  explicit operator bool() const { return content != 0; }
};
ListMark ListMarkOf(std::string_view line);
// An opening code fence: up to three spaces, then three or more backticks or tildes.
struct Fence {
  char mark = 0;  // 0 when the line is no fence
  std::size_t count = 0;
  std::string_view info;  // the text after the marks, trimmed
};
Fence FenceOf(std::string_view line);
// A line that holds a fence and nothing else.
bool IsBareFence(std::string_view line, char& mark, std::size_t& count);
// The language of a fence's info text: its first word, one leading period removed; the braced
// form "{.lang ...}" is read too.
std::string_view FenceLanguage(std::string_view info);
// True when the line holds a '|' that no backslash escapes.
bool HasPipe(std::string_view line);

}  // namespace g::markdown
