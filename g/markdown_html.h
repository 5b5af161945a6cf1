#pragma once
// Writes a parsed Markdown tree as the blog's HTML body.
#include <string>

struct cmark_node;

namespace g::markdown {

// Container blocks (block quotes, lists, list items) nest at most this deep; deeper ones are
// dropped with their content.
inline constexpr int kMaxNesting = 16;

// Appends the HTML of the document `root` to `out`.
void RenderBody(cmark_node* root, std::string& out);

}  // namespace g::markdown
