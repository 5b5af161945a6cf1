/*
 * Single-line tests used by the block pass: indentation, blank lines, headings, rules, quote and
 * list marks, code fences and table pipes. Each test reads only the line it is given and returns a
 * count, a level or a small struct. Only spaces count as indentation.
 */
#include "g/markdown_lines.h"

#include "g/markdown_text.h"

namespace g::markdown {

std::size_t Indent(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  return i;
}

bool IsBlankLine(std::string_view line) { return Indent(line) == line.size(); }

// Up to seven '#' are counted, so seven or more give 0. A space must follow the marks, so "##"
// alone or "#x" give 0. For example, "### A" gives 3.
int HashHeadingLevel(std::string_view line) {
  std::size_t level = 0;
  while (level < line.size() && level < 7 && line[level] == '#') ++level;
  if (level == 0 || level > 6 || level >= line.size() || line[level] != ' ') return 0;
  return static_cast<int>(level);
}

int UnderlineLevel(std::string_view line) {
  if (line.empty() || (line[0] != '=' && line[0] != '-')) return 0;
  std::size_t i = 0;
  while (i < line.size() && line[i] == line[0]) ++i;
  // The run of the first character must be followed only by spaces. "==  " gives 1, and "=-" gives
  // 0. No indentation is allowed, because line[0] must be the mark.
  if (Indent(line.substr(i)) != line.size() - i) return 0;
  return line[0] == '=' ? 1 : 2;
}

bool IsRule(std::string_view line) {
  std::size_t i = Indent(line);
  if (i > 3 || i >= line.size()) return false;
  const char c = line[i];
  if (c != '*' && c != '-' && c != '_') return false;
  // Only marks of the first kind are counted. "- - -" is a rule, while "-*-" is not.
  std::size_t count = 0;
  for (; i < line.size(); ++i) {
    if (line[i] == c)
      ++count;
    else if (line[i] != ' ')
      return false;
  }
  return count >= 3;
}

std::size_t QuoteMark(std::string_view line) {
  std::size_t i = Indent(line);
  if (i > 3 || i >= line.size() || line[i] != '>') return 0;
  ++i;
  if (i < line.size() && line[i] == ' ') ++i;
  // The result is the offset just past '>' and one optional space. For example, "  > x" gives 4.
  return i;
}

ListMark ListMarkOf(std::string_view line) {
  ListMark m;
  std::size_t i = Indent(line);
  if (i > 3 || i >= line.size()) return m;
  std::size_t after;
  if (line[i] == '*' || line[i] == '+' || line[i] == '-') {
    after = i + 1;
  } else {
    std::size_t j = i;
    unsigned number = 0;
    while (j < line.size() && j - i < 9 && IsDigit(line[j])) number = number * 10 + unsigned(line[j++] - '0');
    if (j == i || j >= line.size() || line[j] != '.') return m;
    m.ordered = true;
    m.number = number;
    after = j + 1;
  }
  if (after >= line.size() || line[after] != ' ') return m;
  // The indent is the mark's width plus one, capped at 4. "- x" gives 2, and "10. x" gives 4.
  m.indent = after + 1 < 4 ? after + 1 : 4;
  m.content = after + Indent(line.substr(after));
  return m;
}

Fence FenceOf(std::string_view line) {
  Fence f;
  std::size_t i = Indent(line);
  if (i > 3 || i >= line.size() || (line[i] != '`' && line[i] != '~')) return f;
  std::size_t j = i;
  while (j < line.size() && line[j] == line[i]) ++j;
  if (j - i < 3) return f;
  f.mark = line[i];
  f.count = j - i;
  std::string_view info = line.substr(j);
  while (!info.empty() && info.front() == ' ') info.remove_prefix(1);
  while (!info.empty() && info.back() == ' ') info.remove_suffix(1);
  f.info = info;
  return f;
}

bool IsBareFence(std::string_view line, char& mark, std::size_t& count) {
  Fence f = FenceOf(line);
  if (!f.mark || !f.info.empty()) return false;
  mark = f.mark;
  count = f.count;
  return true;
}

std::string_view FenceLanguage(std::string_view info) {
  bool braced = !info.empty() && info.front() == '{';
  if (braced) {
    info.remove_prefix(1);
    while (!info.empty() && info.front() == ' ') info.remove_prefix(1);
  }
  std::size_t n = 0;
  while (n < info.size() && info[n] != ' ' && !(braced && info[n] == '}')) ++n;
  std::string_view word = info.substr(0, n);
  if (word.starts_with('.')) word.remove_prefix(1);
  return word;
}

bool HasPipe(std::string_view line) {
  // The quick find skips the per-character loop when there is no bar at all. The loop then steps
  // over each escaped character, so "a\|b" gives false.
  if (line.find('|') == std::string_view::npos) return false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\')
      ++i;
    else if (line[i] == '|')
      return true;
  }
  return false;
}

}  // namespace g::markdown
