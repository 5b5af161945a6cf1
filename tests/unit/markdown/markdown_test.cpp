#include <gtest/gtest.h>

#include <string>

#include "g/markdown.h"

namespace {

constexpr std::string_view kHead =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
    "<head>\n"
    "  <title></title>\n"
    "  <meta name=\"GENERATOR\" content=\"";
constexpr std::string_view kHeadEnd = "\" />\n  <meta charset=\"utf-8\" />\n</head>\n<body>\n";
constexpr std::string_view kTail = "\n</body>\n</html>\n";

// The rendered body between the document head and its end, after checking the wrapper.
std::string Body(std::string_view markdown) {
  std::string html = g::RenderMarkdown(markdown);
  std::size_t headEnd = html.find(kHeadEnd);
  if (!html.starts_with(kHead) || headEnd == std::string::npos || !html.ends_with(kTail))
    return "BROKEN WRAPPER: " + html;
  std::size_t start = headEnd + kHeadEnd.size();
  return html.substr(start, html.size() - kTail.size() - start);
}

TEST(Markdown, EmptyTextGivesTheWrapperOnly) {
  std::string html = g::RenderMarkdown("");
  EXPECT_TRUE(html.starts_with(kHead)) << html;
  EXPECT_TRUE(html.ends_with("</head>\n<body>\n\n</body>\n</html>\n")) << html;
  EXPECT_EQ(Body(""), "");
}

struct Case {
  const char* markdown;
  const char* body;
};

void ExpectBodies(std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(Body(c.markdown), c.body) << "markdown: " << c.markdown;
}

TEST(Markdown, Blocks) {
  ExpectBodies({
      {"a\nb", "<p>a<br />\nb</p>\n"},
      {"a  \nb", "<p>a<br />\nb</p>\n"},
      {"a\r\nb\rc", "<p>a<br />\nb<br />\nc</p>\n"},
      {"#word", "<p>#word</p>\n"},
      {"# Title\n\npara", "<h1>Title</h1>\n\n<p>para</p>\n"},
      {"Title\n=====\nSub\n---", "<h1>Title</h1>\n\n<h2>Sub</h2>\n"},
      {"###### six", "<h6>six</h6>\n"},
      {"a\n\n---\n\nb", "<p>a</p>\n\n<hr />\n\n<p>b</p>\n"},
      {"> quote\n> more", "<blockquote>\n<p>quote<br />\nmore</p>\n</blockquote>\n"},
      {"para\n- one\n- two", "<p>para</p>\n\n<ul>\n<li>one</li>\n<li>two</li>\n</ul>\n"},
      {"3. a\n4. b", "<ol start=\"3\">\n<li>a</li>\n<li>b</li>\n</ol>\n"},
      {"- a\n  - b", "<ul>\n<li>a\n<ul>\n<li>b</li>\n</ul></li>\n</ul>\n"},
      {"    x < y\n", "<pre><code>x &lt; y\n</code></pre>\n"},
  });
}

TEST(Markdown, FencedCode) {
  ExpectBodies({
      {"```go\nif a < b && c > \"d\" {}\n```", "<pre lang=\"go\"><code>if a &lt; b &amp;&amp; c &gt; &quot;d&quot; {}\n</code></pre>\n"},
      {"~~~\nplain\n~~~", "<pre><code>plain\n</code></pre>\n"},
      {"```.py extra words\nx\n```", "<pre lang=\"py\"><code>x\n</code></pre>\n"},
      {"```{.python .numbered}\nx\n```", "<pre lang=\"python\"><code>x\n</code></pre>\n"},
      {"```a\"b\nx\n```", "<pre lang=\"a&quot;b\"><code>x\n</code></pre>\n"},
  });
}

TEST(Markdown, Inlines) {
  ExpectBodies({
      {"snake_case_name and _em_", "<p>snake_case_name and <em>em</em></p>\n"},
      {"**s** *e* ***both***", "<p><strong>s</strong> <em>e</em> <strong><em>both</em></strong></p>\n"},
      {"~~gone~~ ~kept~", "<p><del>gone</del> ~kept~</p>\n"},
      {"`a<b`", "<p><code>a&lt;b</code></p>\n"},
      {"[x](/u \"T\") [y](/v)", "<p><a href=\"/u\" title=\"T\">x</a> <a href=\"/v\">y</a></p>\n"},
      {"[x](gopher://h/p?a=1&b=2)", "<p><a href=\"gopher://h/p?a=1&amp;b=2\">x</a></p>\n"},
      {"![alt *x*](/i.png \"T\") ![b](/j.png)",
       "<p><img src=\"/i.png\" alt=\"alt x\" title=\"T\" /> <img src=\"/j.png\" alt=\"b\" /></p>\n"},
      {"a < b > c & \"d\"", "<p>a &lt; b &gt; c &amp; &quot;d&quot;</p>\n"},
      {"\\*not em\\*", "<p>*not em*</p>\n"},
  });
}

TEST(Markdown, Links) {
  ExpectBodies({
      {"see http://example.com/x.", "<p>see <a href=\"http://example.com/x\">http://example.com/x</a>.</p>\n"},
      {"at https://a.org/p?q=1&r=2, then", "<p>at <a href=\"https://a.org/p?q=1&amp;r=2\">https://a.org/p?q=1&amp;r=2</a>, then</p>\n"},
      {"(ftp://x.org/a)", "<p>(<a href=\"ftp://x.org/a\">ftp://x.org/a</a>)</p>\n"},
      {"<http://x.org>", "<p><a href=\"http://x.org\">http://x.org</a></p>\n"},
      {"<foo@bar.com> <mailto:foo@bar.com>",
       "<p><a href=\"mailto:foo@bar.com\">foo@bar.com</a> <a href=\"mailto:foo@bar.com\">foo@bar.com</a></p>\n"},
  });
}

TEST(Markdown, Tables) {
  ExpectBodies({
      {"| a | b | c | d |\n|:--|--:|:-:|---|\n| 1 | 2 |\n| 5 | 6 | 7 | 8 |",
       "<table>\n<thead>\n<tr>\n<td align=\"left\">a</td>\n<td align=\"right\">b</td>\n<td align=\"center\">c</td>\n"
       "<td>d</td>\n</tr>\n</thead>\n\n<tbody>\n"
       "<tr>\n<td align=\"left\">1</td>\n<td align=\"right\">2</td>\n<td align=\"center\"></td>\n<td></td>\n</tr>\n"
       "<tr>\n<td align=\"left\">5</td>\n<td align=\"right\">6</td>\n<td align=\"center\">7</td>\n<td>8</td>\n</tr>\n"
       "</tbody>\n</table>\n"},
      {"x | y\n--|--", "<table>\n<thead>\n<tr>\n<td>x</td>\n<td>y</td>\n</tr>\n</thead>\n\n<tbody>\n</tbody>\n</table>\n"},
      {"| *e* | `c` |\n|---|---|\n| a\\|b | <b> |",
       "<table>\n<thead>\n<tr>\n<td><em>e</em></td>\n<td><code>c</code></td>\n</tr>\n</thead>\n\n<tbody>\n"
       "<tr>\n<td>a|b</td>\n<td><b></td>\n</tr>\n</tbody>\n</table>\n"},
  });
}

TEST(Markdown, RawHtmlAndScripts) {
  ExpectBodies({
      {"a <script>alert(1)</script> b", "<p>a alert(1) b</p>\n"},
      {"a <SCRIPT src=x></Script> <scripty> b", "<p>a   b</p>\n"},
      {"<div>\n<script>x</script>\n</div>", "<div>\n<script>x</p>\n</div>\n"},
      {"<table><tr><td>1</td></tr></table>", "<table><tr><td>1</td></tr></table>\n"},
      {"<!-- note -->", "<!-- note -->\n"},
      {"<span>hi</span> & more", "<p><span>hi</span> &amp; more</p>\n"},
      // Script tags at the start of a line stay inline, so they are left out too.
      {"<script>\nalert(1)\n</script>", "<p><br />\nalert(1)<br />\n</p>\n"},
      {"<section>a &amp; b < c</section>", "<p><section>a &amp; b &lt; c</section></p>\n"},
  });
}

TEST(Markdown, NestingIsCappedAtSixteenLevels) {
  std::string quotes(20, '>');
  std::string body = Body(quotes + " deep");
  std::size_t opened = 0;
  for (std::size_t at = 0; (at = body.find("<blockquote>", at)) != std::string::npos; ++at) ++opened;
  EXPECT_EQ(opened, 16u);
  EXPECT_EQ(body.find("deep"), std::string::npos);

  std::string sixteen(16, '>');
  EXPECT_NE(Body(sixteen + " shallow").find("<p>shallow</p>"), std::string::npos);
}

TEST(Markdown, HostileInputStaysBounded) {
  struct Hostile {
    const char* name;
    std::string text;
  };
  auto repeat = [](std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out.append(s);
    return out;
  };
  const Hostile cases[] = {
      {"nested quotes", std::string(100000, '>') + " x"},
      {"nested brackets", std::string(100000, '[') + "a" + std::string(100000, ']')},
      {"wide table", "|" + repeat("a|", 2000) + "\n|" + repeat("-|", 2000) + "\n" + repeat("x\n", 2000)},
      {"long table row", "a|b\n-|-\n" + std::string(100000, '|')},
      {"padded rows", "|" + repeat("a|", 200) + "\n|" + repeat("-|", 200) + "\n" + repeat("x\n", 20000)},
      {"scripts", repeat("<script>alert(1)</script>\n<div><script>x</script></div>\n\n", 5000)},
      {"emphasis", std::string(50000, '*') + "a" + std::string(50000, '*')},
  };
  for (const auto& c : cases) {
    std::string html = g::RenderMarkdown(c.text);
    EXPECT_TRUE(html.ends_with(kTail)) << c.name;
    // Output grows at most linearly with the input.
    EXPECT_LT(html.size(), 8 * c.text.size() + 1024) << c.name;
    // No script element is ever closed, so none can run to its end.
    EXPECT_EQ(html.find("</script>"), std::string::npos) << c.name;
  }
}

}  // namespace
