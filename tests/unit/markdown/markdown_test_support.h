#pragma once
// Helpers for the Markdown tables: the body between the document wrapper, and a table runner.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "g/markdown.h"

namespace markdown_test {

inline constexpr std::string_view kHead =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
    "<head>\n"
    "  <title></title>\n"
    "  <meta name=\"GENERATOR\" content=\"";
inline constexpr std::string_view kHeadEnd = "\" />\n  <meta charset=\"utf-8\" />\n</head>\n<body>\n";
inline constexpr std::string_view kTail = "\n</body>\n</html>\n";

// The rendered body between the document head and its end, after checking the wrapper.
inline std::string Body(std::string_view markdown) {
  std::string html = g::RenderMarkdown(markdown);
  std::size_t headEnd = html.find(kHeadEnd);
  if (!html.starts_with(kHead) || headEnd == std::string::npos || !html.ends_with(kTail))
    return "BROKEN WRAPPER: " + html;
  std::size_t start = headEnd + kHeadEnd.size();
  return html.substr(start, html.size() - kTail.size() - start);
}

struct Case {
  std::string markdown;
  std::string body;
};

inline void ExpectBodies(std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(Body(c.markdown), c.body) << "markdown: " << c.markdown;
}

}  // namespace markdown_test
