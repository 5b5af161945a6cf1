#pragma once
// Rendered article bodies kept by a digest of their source text.
#include <cstddef>
#include <string>
#include <string_view>

namespace g {

// Same result as RenderMarkdown(text); recent results are kept (at most `budgetBytes` of output,
// least recently used dropped first) so that pages showing the same articles again skip the
// parse. Safe to call concurrently.
std::string RenderMarkdownCached(std::string_view text);

// The bytes kept now and the limit; for the monitor and tests.
struct MarkdownCacheFigures {
  std::size_t entries = 0;
  std::size_t bytes = 0;
  std::size_t budgetBytes = 0;
};
MarkdownCacheFigures MarkdownCacheStats();

}  // namespace g
