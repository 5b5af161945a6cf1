#pragma once
// Bounds that keep hostile Markdown from costing more than linear time and memory in the parser.
#include <optional>
#include <string>
#include <string_view>

namespace g::markdown {

// Lines with more vertical bars than this are never table rows.
inline constexpr std::size_t kMaxTableColumns = 256;
// Upper bound on the table cells a document may produce (rows are padded to the header width).
inline constexpr std::size_t kMaxTableCells = std::size_t(1) << 18;
// Square brackets nested deeper than this are taken as plain text.
inline constexpr std::size_t kMaxBracketDepth = 1000;

// False when the text could make tables beyond the bounds above; the document is then parsed
// without tables (their lines read as plain paragraphs).
bool TablesWithinBounds(std::string_view text);

// The text with every opening bracket beyond the nesting bound escaped, or nothing when the
// text stays within it (the common case, so no copy is made).
std::optional<std::string> LimitBracketNesting(std::string_view text);

}  // namespace g::markdown
