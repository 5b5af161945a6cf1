// RenderMarkdown on a generated article of about 100 KB (headings, paragraphs with inline
// markup and links, lists, fenced code, tables), beside cmark-gfm's own HTML renderer on the
// same text with the same extensions. Throughput is counted in input bytes.
#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <string>

#include "g/markdown.h"

namespace {

std::string MakeArticle(std::size_t size) {
  std::string md;
  // Whole sections are appended until the size is reached, so the result can exceed it by up to
  // one section; the section number keeps each section's text distinct.
  for (int section = 1; md.size() < size; ++section) {
    std::string n = std::to_string(section);
    md += "## Section " + n + ": notes on *caching* and `lookups`\n\n";
    // The paragraph carries emphasis, a link with a title, a bare URL to autolink, characters
    // needing HTML escaping and a strikethrough.
    md += "The request path for item " + n +
          " goes through the **router**, then the _controller_, and finally the store; see "
          "[the design notes](https://example.org/design/" + n +
          " \"Design\") or http://example.com/issues/" + n +
          ". Values such as a < b && c > d are escaped, and ~~old text~~ is struck out.\n"
          "A second line of the same paragraph keeps going with snake_case_names and more words "
          "to make the paragraph about as long as a real one.\n\n";
    // The list ends with an ordered list nested two spaces in, so nested list handling is measured
    // too.
    md += "- first point about item " + n + "\n- second point with `code` and *emphasis*\n"
          "- third point\n  1. nested one\n  2. nested two\n\n";
    md += "> A quoted remark on section " + n + ",\n> spread over two lines.\n\n";
    md += "```cpp\n// code sample " + n +
          "\nint f(int a, int b) {\n  if (a < b) return b - a;\n  return a - b;\n}\n```\n\n";
    // The delimiter row sets left, right and centre alignment for the three columns.
    md += "| Name | Count | Share |\n|:-----|------:|:-----:|\n";
    for (int r = 0; r < 5; ++r)
      md += "| row " + std::to_string(r) + " | " + std::to_string(r * 17 + section) + " | " +
            std::to_string(r * 3) + "% |\n";
    md += "\n---\n\n";
  }
  return md;
}

const std::string& Article() {
  // A function-local static is built once, on first use, so both benchmarks render the very same
  // text.
  static const std::string article = MakeArticle(100 * 1024);
  return article;
}

void BM_RenderMarkdown(benchmark::State& state) {
  const std::string& md = Article();
  for (auto _ : state) {
    std::string html = g::RenderMarkdown(md);
    benchmark::DoNotOptimize(html.data());
  }
  // Counts input bytes, iterations times the article size, so the rates of the two renderers
  // compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * md.size()));
  state.counters["input_bytes"] = static_cast<double>(md.size());
}
BENCHMARK(BM_RenderMarkdown);

// cmark-gfm end to end: parse with tables, strikethrough and autolinks, then its HTML writer.
void BM_CmarkGfmHtml(benchmark::State& state) {
  const std::string& md = Article();
  // Must run before cmark_find_syntax_extension, which finds the table, strikethrough and autolink
  // extensions only once they are registered.
  cmark_gfm_core_extensions_ensure_registered();
  const int options = CMARK_OPT_VALIDATE_UTF8 | CMARK_OPT_STRIKETHROUGH_DOUBLE_TILDE | CMARK_OPT_HARDBREAKS |
                      CMARK_OPT_UNSAFE | CMARK_OPT_GITHUB_PRE_LANG;
  for (auto _ : state) {
    // Parser and extensions are set up inside the loop, so every iteration pays for setup, parse
    // and render together.
    cmark_parser* parser = cmark_parser_new(options);
    for (const char* name : {"table", "strikethrough", "autolink"})
      cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
    cmark_parser_feed(parser, md.data(), md.size());
    cmark_node* doc = cmark_parser_finish(parser);
    char* html = cmark_render_html(doc, options, cmark_parser_get_syntax_extensions(parser));
    benchmark::DoNotOptimize(html);
    // Freed in reverse order of creation: the HTML text, then the tree, then the parser whose
    // extension list the render used.
    std::free(html);
    cmark_node_free(doc);
    cmark_parser_free(parser);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * md.size()));
  state.counters["input_bytes"] = static_cast<double>(md.size());
}
BENCHMARK(BM_CmarkGfmHtml);

}  // namespace

BENCHMARK_MAIN();
