// Markdown through the blog's renderer: it never fails and always gives a whole document.
#include "fuzz/entries.h"
#include "g/markdown.h"

namespace tavro::fuzz {

void Markdown(std::string_view data) {
  std::string html = g::RenderMarkdown(data);
  Require(html.starts_with("<!DOCTYPE html") && html.ends_with("</body>\n</html>\n"),
          "RenderMarkdown did not give a whole document");
}

}  // namespace tavro::fuzz
