// Bad and hostile input: any bytes give a whole document, output stays proportional to the
// input, and no script element is ever closed. (Time is measured in markdown_hostile_bench.)
#include <gtest/gtest.h>

#include <string>

#include "g/markdown.h"
#include "markdown_test_support.h"

namespace {

// Concatenates n copies of s; reserving first avoids regrowth for the large inputs below, e.g.
// Repeat("- ", 10000) builds 20000 bytes.
std::string Repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

// One hostile input: a label shown on failure, the text, and how many output bytes per input byte
// it may produce.
struct Hostile {
  const char* name;
  std::string text;
  // Output bytes per input byte at most. A bare table row "|" is two bytes that become a row
  // with a cell, plus up to one filled empty cell ("<td align=\"center\"></td>\n") per byte.
  std::size_t growth = 8;
};

// Checks what every input must keep: the whole document head and tail, a size under growth times
// input plus 1024, and no closing script tag. For a 20000-byte input with growth 8 the limit is
// 161024 bytes.
void ExpectBounded(const Hostile& c) {
  std::string html = g::RenderMarkdown(c.text);
  EXPECT_TRUE(html.starts_with(markdown_test::kHead)) << c.name;
  EXPECT_TRUE(html.ends_with(markdown_test::kTail)) << c.name;
  EXPECT_LT(html.size(), c.growth * c.text.size() + 1024) << c.name;
  EXPECT_EQ(html.find("</script>"), std::string::npos) << c.name;
}

TEST(MarkdownHostile, DeepNestingAndLongRuns) {
  const Hostile cases[] = {
      {"nested quotes", std::string(100000, '>') + " x"},
      {"nested lists", Repeat("- ", 10000) + "x"},
      {"nested ordered lists", Repeat("1. ", 10000) + "x"},
      {"quotes in lists", Repeat("- > ", 10000) + "x"},
      {"indented lists", [] {
         std::string s;
         // Indents run 0, 2, ... 198 spaces and repeat, so list depth rises and falls 20 times
         // over 2000 lines.
         for (int i = 0; i < 2000; ++i) s += std::string(static_cast<std::size_t>(2 * (i % 100)), ' ') + "- x\n";
         return s;
       }()},
      {"nested brackets", std::string(100000, '[') + "a" + std::string(100000, ']')},
      {"open brackets", std::string(200000, '[')},
      {"nested images", Repeat("![", 50000) + Repeat("](x)", 50000)},
      {"link openers", Repeat("[a](", 50000)},
      {"link titles", Repeat("[a](b \"c ", 20000)},
      {"emphasis", std::string(50000, '*') + "a" + std::string(50000, '*')},
      {"emphasis openers", Repeat("*a _b **c __d ~~e ", 10000)},
      {"nested emphasis", Repeat("*a **b _c __d ~~e ", 5000) + Repeat("e~~ d__ c_ b** a* ", 5000)},
      {"code spans", [] {
         std::string s;
         // Backtick runs of lengths 1 to 399, each length used once, so no run has an equal run to
         // close it.
         for (std::size_t n = 1; n < 400; ++n) s += std::string(n, '`') + " x ";
         return s;
       }()},
      {"unclosed tags", Repeat("<a <b c=\"<!-- <x@y <http:z ", 10000)},
      {"bare addresses", Repeat("http://a.b/((((]]]]\"\" https://x. ftp:// ", 5000)},
  };
  for (const auto& c : cases) ExpectBounded(c);
}

TEST(MarkdownHostile, BlocksAndTables) {
  const Hostile cases[] = {
      {"wide table", "|" + Repeat("a|", 2000) + "\n|" + Repeat("-|", 2000) + "\n" + Repeat("x\n", 2000)},
      {"wide header over bare rows", "|" + Repeat("a|", 2000) + "\n|" + Repeat(":-:|", 2000) + "\n" + Repeat("|\n", 20000), 40},
      {"long table row", "a|b\n-|-\n" + std::string(100000, '|')},
      {"padded rows", "|" + Repeat("a|", 200) + "\n|" + Repeat("-|", 200) + "\n" + Repeat("x|\n", 20000), 40},
      {"scripts", Repeat("<script>alert(1)</script>\n<div><script>x</script></div>\n\n", 5000)},
      {"unclosed fences", [] {
         std::string s;
         // Fences alternate between tildes and backticks with lengths 3 to 302, so no line matches
         // an earlier opener and none is closed.
         for (int i = 0; i < 5000; ++i) s += std::string(static_cast<std::size_t>(3 + i % 300), i % 2 ? '`' : '~') + "x\n";
         return s;
       }()},
      {"unclosed html blocks", Repeat("<div>\n<table x\n<!--\n<hr\n\n", 5000)},
      {"many definitions", [] {
         std::string s;
         // 20000 reference definitions, then 20000 references to them on one line.
         for (int i = 0; i < 20000; ++i) s += "[r" + std::to_string(i) + "]: /u" + std::to_string(i) + " \"t\"\n";
         for (int i = 0; i < 20000; ++i) s += "[r" + std::to_string(i) + "] ";
         return s;
       }()},
      {"headings and rules", Repeat("# a\n###### b #\n***\n- - -\n===\n---\n", 5000)},
  };
  for (const auto& c : cases) ExpectBounded(c);
}

TEST(MarkdownHostile, BadBytesAndLineEnds) {
  const Hostile cases[] = {
      {"invalid utf-8", Repeat("a\xff\xfe\xc3(\xe2\x82 \xed\xa0\x80 \xf4\x90\x80\x80 \xc0\xaf", 5000)},
      {"nul bytes", std::string(10000, '\0') + "*a*" + std::string(10, '\0')},
      {"cr only", Repeat("a\r> b\r- c\r```\rd\r\r", 5000)},
      {"one long line", Repeat("word *em* `c` [l](u) <b> & ", 40000)},
      {"one long line of a letter", std::string(1 << 20, 'a')},
      {"tabs", Repeat("\t-\t>\t", 20000)},
      {"ends inside constructs", "*a **b [c](d \"e `f <g &h; ```\n~~~\n<div>\n<!--"},
  };
  for (const auto& c : cases) ExpectBounded(c);
  // Replacement characters keep the output valid UTF-8 with no NUL bytes.
  std::string html = g::RenderMarkdown(std::string("\0\xff", 2));
  EXPECT_EQ(html.find('\0'), std::string::npos);
  EXPECT_NE(html.find("\xEF\xBF\xBD\xEF\xBF\xBD"), std::string::npos);
}

// Every prefix of a document with every construct renders: cuts inside any construct are safe.
TEST(MarkdownHostile, EveryPrefixOfARichDocument) {
  // One document with headings, quotes, nested lists, a table, fenced code, an HTML block holding
  // a script, a definition and the inline constructs.
  const std::string doc =
      "# T *e*\n\n> q **s** `c`\n>> deeper\n\n- a\n  1. b\n\n| x | y |\n|:-|-:|\n| [l](/u \"t\") | ![i](/i) |\n\n"
      "```go\ncode\n```\n\n<div>\n<script>x</script>\n</div>\n\n[r]: /ref\n[r] http://x.org/a. <a@b.c> &amp; \\* ~~d~~\n";
  // n runs up to doc.size() inclusive, so both the empty prefix and the whole text are rendered;
  // only the tail is checked because a cut may leave any body.
  for (std::size_t n = 0; n <= doc.size(); ++n) {
    std::string html = g::RenderMarkdown(std::string_view(doc).substr(0, n));
    ASSERT_TRUE(html.ends_with(markdown_test::kTail)) << n;
  }
}

}  // namespace
