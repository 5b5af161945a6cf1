/*
 * Turns Markdown into a complete XHTML page. Prepare gathers the link references into refs and
 * returns the text the block parser reads. The inline renderer shares refs, and RenderBlocks
 * writes the body between the fixed head and tail.
 */
#include "g/markdown.h"

#include "g/markdown_blocks.h"
#include "g/markdown_inline.h"
#include "g/markdown_prepare.h"
#include "g/markdown_refs.h"

namespace g {

namespace {

constexpr std::string_view kHead =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
    "<head>\n"
    "  <title></title>\n"
    "  <meta name=\"GENERATOR\" content=\"tavro blog Markdown 2.0\" />\n"
    "  <meta charset=\"utf-8\" />\n"
    "</head>\n"
    "<body>\n";
constexpr std::string_view kTail = "\n</body>\n</html>\n";

}  // namespace

std::string RenderMarkdown(std::string_view text) {
  markdown::LinkRefs refs;
  const std::string prepared = markdown::Prepare(text, refs);
  markdown::InlineRenderer inlines(refs);

  std::string out;
  // Reserves the wrapper plus one and a half times the prepared text; for 1000 prepared bytes that
  // is head + 1500 + tail. Longer output simply grows the string.
  out.reserve(kHead.size() + prepared.size() + prepared.size() / 2 + kTail.size());
  out.append(kHead);
  markdown::RenderBlocks(prepared, inlines, out);
  out.append(kTail);
  return out;
}

}  // namespace g
