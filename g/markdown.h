#pragma once
// Article bodies: Markdown to HTML.
#include <string>
#include <string_view>

namespace g {

// Renders Markdown text (UTF-8) as a complete XHTML document: tables, fenced code, bare-address
// links, double-tilde strikethrough and hard line breaks on; raw HTML is kept except script
// tags. Never fails and keeps no state between calls, so it is safe to call concurrently.
std::string RenderMarkdown(std::string_view text);

}  // namespace g
