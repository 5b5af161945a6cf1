#pragma once
// The block pass: paragraphs, headings, rules, quotes, lists, code, tables and raw HTML blocks.
#include <string>
#include <string_view>

#include "g/markdown_inline.h"

namespace g::markdown {

// Appends the HTML body of prepared text (every line ending in '\n'), with `inlines` writing the
// text inside the blocks.
void RenderBlocks(std::string_view text, InlineRenderer& inlines, std::string& out);

}  // namespace g::markdown
