/*
 * Two single-pass guards over the raw text, run before parsing. One reports whether tables could
 * exceed the column or cell bounds; the other escapes opening brackets nested past the depth
 * bound. A new string is built only when the depth bound is actually passed.
 */
#include "g/markdown_limits.h"

namespace g::markdown {

namespace {

// A separator row: only blanks, bars, colons and dashes, with at least one dash and one bar.
bool LooksLikeSeparatorRow(std::string_view line) {
  bool dash = false, bar = false;
  for (char c : line) {
    if (c == '-')
      dash = true;
    else if (c == '|')
      bar = true;
    else if (c != ' ' && c != '\t' && c != ':' && c != '\r')
      return false;
  }
  return dash && bar;
}

bool IsBlank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

}  // namespace

// The cell count is a deliberate over-estimate. Once a separator row sets the width, every
// following nonblank line adds that width until a blank line ends the table. For example, a
// separator with 3 bars gives width 4, so ten more lines add 40 cells.
bool TablesWithinBounds(std::string_view text) {
  std::size_t cells = 0;
  std::size_t columns = 0;  // width of the table that may be running; 0 outside tables
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

    std::size_t bars = 0;
    for (char c : line) bars += c == '|';
    if (bars > kMaxTableColumns) return false;
    if (IsBlank(line)) {
      columns = 0;
      continue;
    }
    cells += columns;
    if (cells > kMaxTableCells) return false;
    // The width is updated after the separator has been counted, so the separator itself adds only
    // the previous table's width, or 0 outside a table.
    if (bars && LooksLikeSeparatorRow(line)) columns = bars + 1;
  }
  return true;
}

// The first pass finds the first '[' that pushes the depth past the bound, without copying
// anything. A backslash skips the character after it.
std::optional<std::string> LimitBracketNesting(std::string_view text) {
  std::size_t depth = 0;
  std::size_t firstOver = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      ++i;
    } else if (c == '[') {
      if (++depth > kMaxBracketDepth) {
        firstOver = i;
        break;
      }
    } else if (c == ']' && depth > 0) {
      --depth;
    }
  }
  if (firstOver == std::string_view::npos) return std::nullopt;

  std::string out(text.substr(0, firstOver));
  // The extra eighth leaves room for the inserted backslashes.
  out.reserve(text.size() + text.size() / 8);
  depth = kMaxBracketDepth;
  for (std::size_t i = firstOver; i < text.size(); ++i) {
    char c = text[i];
    // Escape pairs are copied whole, so an existing "\[" is neither counted nor escaped a second
    // time.
    if (c == '\\' && i + 1 < text.size()) {
      out.push_back(c);
      out.push_back(text[++i]);
      continue;
    }
    if (c == '[') {
      // While the depth sits at the bound, each '[' is escaped and does not raise it. A ']' lowers
      // the depth, so a later '[' may count again.
      if (depth >= kMaxBracketDepth) {
        out.push_back('\\');
        out.push_back(c);
        continue;
      }
      ++depth;
    } else if (c == ']' && depth > 0) {
      --depth;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace g::markdown
