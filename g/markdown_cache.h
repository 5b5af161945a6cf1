#pragma once
// Rendered article bodies, kept by a digest of their source text, with what pages read from them.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace g {

// One article body rendered, and the facts pages derive from it beside the document.
struct RenderedBody {
  std::string html;            // RenderMarkdown(source)
  int readingMinutes = 0;      // util::ReadingMinutes(source)
  std::string firstParagraph;  // the first paragraph as plain text (link previews)
  std::string firstImage;      // the first image's address as written; "" when there is none
};

// The rendering of `text`; recent ones are kept (at most `budgetBytes` in all, least recently
// used dropped first) so that pages showing the same articles again skip the parse and the
// scans. Safe to call concurrently; the result stays valid after it is dropped.
std::shared_ptr<const RenderedBody> RenderBodyCached(std::string_view text);

// Same result as RenderMarkdown(text), from the same cache.
std::string RenderMarkdownCached(std::string_view text);

// The bytes kept now and the limit; for the monitor and tests.
struct MarkdownCacheFigures {
  std::size_t entries = 0;
  std::size_t bytes = 0;
  std::size_t budgetBytes = 0;
};
MarkdownCacheFigures MarkdownCacheStats();

}  // namespace g
