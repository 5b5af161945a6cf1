#include "g/markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <memory>
#include <mutex>
#include <optional>

#include "g/markdown_html.h"
#include "g/markdown_limits.h"

namespace g {

namespace {

constexpr int kParseOptions = CMARK_OPT_VALIDATE_UTF8 | CMARK_OPT_STRIKETHROUGH_DOUBLE_TILDE;
constexpr const char* kExtensions[] = {"strikethrough", "autolink"};

struct ParserFree {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};

// The extension registry is process-wide and filled once.
void RegisterExtensions() {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

void AppendHead(std::string& out) {
  out.append(
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
      "<head>\n"
      "  <title></title>\n"
      "  <meta name=\"GENERATOR\" content=\"tavro blog Markdown on cmark-gfm ");
  out.append(cmark_version_string());
  out.append(
      "\" />\n"
      "  <meta charset=\"utf-8\" />\n"
      "</head>\n"
      "<body>\n");
}

}  // namespace

std::string RenderMarkdown(std::string_view text) {
  RegisterExtensions();
  std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(kParseOptions));
  for (const char* name : kExtensions)
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser.get(), ext);
  if (markdown::TablesWithinBounds(text))
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension("table"))
      cmark_parser_attach_syntax_extension(parser.get(), ext);
  std::optional<std::string> bounded = markdown::LimitBracketNesting(text);
  std::string_view input = bounded ? std::string_view(*bounded) : text;
  cmark_parser_feed(parser.get(), input.data(), input.size());
  std::unique_ptr<cmark_node, NodeFree> doc(cmark_parser_finish(parser.get()));

  std::string out;
  out.reserve(text.size() + text.size() / 2 + 512);
  AppendHead(out);
  markdown::RenderBody(doc.get(), out);
  out.append("\n</body>\n</html>\n");
  return out;
}

}  // namespace g
