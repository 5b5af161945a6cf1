// The articles' Markdown dialect, one table per syntax option, output option and algorithm,
// then the edge cases the dialect names and the cases authors reported.
#include <gtest/gtest.h>

#include <string>

#include "markdown_test_support.h"

namespace {

using markdown_test::Body;
using markdown_test::Case;
using markdown_test::ExpectBodies;

// Builds the expected table: header cells in one row under thead, an empty line, then the body
// rows, passed already joined, under tbody; an empty rows string gives an empty tbody.
std::string Table(const std::string& head, const std::string& rows) {
  return "<table>\n<thead>\n<tr>\n" + head + "</tr>\n</thead>\n\n<tbody>\n" + rows + "</tbody>\n</table>\n";
}

// Even empty input is wrapped in the whole document; Body() of empty or whitespace-only input is
// empty.
TEST(MarkdownWrapper, EmptyTextGivesTheDocumentOnly) {
  std::string html = g::RenderMarkdown("");
  EXPECT_TRUE(html.starts_with(markdown_test::kHead)) << html;
  EXPECT_TRUE(html.ends_with("</head>\n<body>\n\n</body>\n</html>\n")) << html;
  EXPECT_EQ(Body(""), "");
  EXPECT_EQ(Body("\n\n  \n"), "");
}

// Each syntax option on an input that shows it, and on its neighbour that shows where it stops.
TEST(MarkdownSyntaxOptions, EachOptionAndItsNeighbour) {
  // Each option pairs an input it changes with a nearby input that falls outside it, fixing both
  // sides of its boundary.
  struct Option {
    const char* name;
    Case on, neighbour;
  };
  const Option options[] = {
      {"no emphasis inside words",
       {"snake_case_name and foo*bar*baz", "<p>snake_case_name and foo*bar*baz</p>\n"},
       {"_snake_ and *foo*, **in**side", "<p><em>snake</em> and <em>foo</em>, <strong>in</strong>side</p>\n"}},
      {"tables",
       {"a | b\n--|--\n1 | 2", Table("<td>a</td>\n<td>b</td>\n", "<tr>\n<td>1</td>\n<td>2</td>\n</tr>\n")},
       {"a | b\n1 | 2", "<p>a | b<br />\n1 | 2</p>\n"}},
      {"fenced code blocks",
       {"~~~\nx *y*\n~~~", "<pre><code>x *y*\n</code></pre>\n"},
       {"``\nx *y*\n``", "<p><code>x *y*</code></p>\n"}},
      {"bare-address links",
       {"see https://example.org/a", "<p>see <a href=\"https://example.org/a\">https://example.org/a</a></p>\n"},
       {"see www.example.org and me@example.org", "<p>see www.example.org and me@example.org</p>\n"}},
      {"strikethrough",
       {"~~gone~~", "<p><del>gone</del></p>\n"},
       {"~kept~ and ~~~three~~~", "<p>~kept~ and ~~~three~~~</p>\n"}},
      {"lax HTML blocks off",
       {"text\n<div>\nx\n</div>", "<p>text<br />\n<div><br />\nx<br />\n</div></p>\n"},
       {"text\n\n<div>\nx\n</div>", "<p>text</p>\n\n<div>\nx\n</div>\n"}},
      {"space after heading marks",
       {"#word", "<p>#word</p>\n"},
       {"# word", "<h1>word</h1>\n"}},
      {"hard line breaks",
       {"a\nb", "<p>a<br />\nb</p>\n"},
       {"a\n\nb", "<p>a</p>\n\n<p>b</p>\n"}},
      {"tabs to four columns",
       {"a\tb\n\n\tcode", "<p>a   b</p>\n\n<pre><code>code\n</code></pre>\n"},
       {"abcd\te", "<p>abcd    e</p>\n"}},
      {"footnotes off",
       {"a[^1]\n\n[^1]: note", "<p>a[^1]</p>\n\n<p>[^1]: note</p>\n"},
       {"a[1]\n\n[1]: /note", "<p>a<a href=\"/note\">1</a></p>\n"}},
      {"no empty line before a block",
       {"a\n- b", "<p>a</p>\n\n<ul>\n<li>b</li>\n</ul>\n"},
       {"a\n-b", "<p>a<br />\n-b</p>\n"}},
  };
  // The option's name and side go into the failure message, so a failing case can be found among
  // the eleven options.
  for (const Option& o : options) {
    EXPECT_EQ(Body(o.on.markdown), o.on.body) << o.name << " (on): " << o.on.markdown;
    EXPECT_EQ(Body(o.neighbour.markdown), o.neighbour.body) << o.name << " (neighbour): " << o.neighbour.markdown;
  }
}

// A list item, quote, indented code, heading, rule or closed fence ends the paragraph above
// without an empty line; an ordered item keeps its number, so "2." gives start="2".
TEST(MarkdownSyntaxOptions, ParagraphEndsWithoutEmptyLine) {
  ExpectBodies({
      {"a\n* b", "<p>a</p>\n\n<ul>\n<li>b</li>\n</ul>\n"},
      {"a\n+ b", "<p>a</p>\n\n<ul>\n<li>b</li>\n</ul>\n"},
      {"a\n2. two", "<p>a</p>\n\n<ol start=\"2\">\n<li>two</li>\n</ol>\n"},
      {"a\n> q", "<p>a</p>\n\n<blockquote>\n<p>q</p>\n</blockquote>\n"},
      {"a\n    code", "<p>a</p>\n\n<pre><code>code\n</code></pre>\n"},
      {"a\n# h", "<p>a</p>\n\n<h1>h</h1>\n"},
      {"a\n***", "<p>a</p>\n\n<hr />\n"},
      {"a\n```\nx\n```", "<p>a</p>\n\n<pre><code>x\n</code></pre>\n"},
      // Neither an unclosed fence, a raw HTML tag nor a table row ends a paragraph.
      {"a\n```\nx", "<p>a<br />\n```<br />\nx</p>\n"},
      {"a\n<div>\n</div>", "<p>a<br />\n<div><br />\n</div></p>\n"},
      {"a\n| b | c |\n|---|---|", "<p>a<br />\n| b | c |<br />\n|---|---|</p>\n"},
  });
}

// Output settings: raw HTML and style pass through, link targets are written whatever their
// scheme, headings get no identifiers, the fence language goes to a lang attribute on pre, and
// quotes become &quot; with no smart punctuation.
TEST(MarkdownOutputOptions, EachOption) {
  ExpectBodies({
      // Raw HTML, style elements, images and links are all written.
      {"a <b>bold</b>", "<p>a <b>bold</b></p>\n"},
      {"<div><style>p { color: red }</style></div>", "<div><style>p { color: red }</style></div>\n"},
      {"![a](/i.png)", "<p><img src=\"/i.png\" alt=\"a\" /></p>\n"},
      {"[a](/u)", "<p><a href=\"/u\">a</a></p>\n"},
      // Link targets are written whatever their scheme.
      {"[a](javascript:alert(1)) ![b](data:x)",
       "<p><a href=\"javascript:alert(1)\">a</a> <img src=\"data:x\" alt=\"b\" /></p>\n"},
      // No table of contents: headings carry no identifiers.
      {"# T\n\n## U", "<h1>T</h1>\n\n<h2>U</h2>\n"},
      {"```go\nx\n```", "<pre lang=\"go\"><code>x\n</code></pre>\n"},
      {"a\nb\n\n---\n\n![i](/i)", "<p>a<br />\nb</p>\n\n<hr />\n\n<p><img src=\"/i\" alt=\"i\" /></p>\n"},
      // No smart punctuation.
      {"\"Quotes\" -- dashes... 1/2 (c) 'x'", "<p>&quot;Quotes&quot; -- dashes... 1/2 (c) 'x'</p>\n"},
  });
}

// CRLF, a lone CR and LF all end lines, so "a\r\rb" gives two paragraphs; leading tabs make
// indented code; labels match without regard to case or repeated spaces and the first definition
// wins; a definition with trailing text stays text; NUL and invalid bytes become replacement
// characters while valid multi-byte text passes.
TEST(MarkdownInputPreparation, LineEndsTabsAndDefinitions) {
  ExpectBodies({
      {"a\r\nb\rc\nd", "<p>a<br />\nb<br />\nc<br />\nd</p>\n"},
      {"a\r\rb", "<p>a</p>\n\n<p>b</p>\n"},
      {"\tx\n  \ty", "<pre><code>x\ny\n</code></pre>\n"},
      {"| a\t| b |\n|---|---|", Table("<td>a</td>\n<td>b</td>\n", "")},
      {"[a]: /u\n[x][a]", "<p><a href=\"/u\">x</a></p>\n"},
      {"[a]: /u\n  \"T\"\n\n[a]", "<p><a href=\"/u\" title=\"T\">a</a></p>\n"},
      {"[a]: <\\*u v> (T)\n\n[a]", "<p><a href=\"*u v\" title=\"T\">a</a></p>\n"},
      {"[A  B]: /u\n\n[a b]", "<p><a href=\"/u\">a b</a></p>\n"},
      {"[a]: /one\n[a]: /two\n\n[a]", "<p><a href=\"/one\">a</a></p>\n"},
      {"[a]: /u extra", "<p>[a]: /u extra</p>\n"},
      {"[x][nowhere]", "<p>[x][nowhere]</p>\n"},
      {std::string("a\0b", 3), "<p>a\xEF\xBF\xBD" "b</p>\n"},
      {"a\xff" "b\xc3", "<p>a\xEF\xBF\xBD" "b\xEF\xBF\xBD</p>\n"},
      {"\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80", "<p>\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80</p>\n"},
  });
}

// Headings take one to six marks, seven stay text; a closing run of marks is dropped only after a
// space, so "C#" keeps its mark; an underline heading takes only the paragraph's last line, so
// "a\nb\n===" gives a paragraph and an h1; "b" without a mark stays inside the quote.
TEST(MarkdownBodyConstructs, Blocks) {
  ExpectBodies({
      {"text", "<p>text</p>\n"},
      {"# 1\n## 2\n### 3\n#### 4\n##### 5\n###### 6",
       "<h1>1</h1>\n\n<h2>2</h2>\n\n<h3>3</h3>\n\n<h4>4</h4>\n\n<h5>5</h5>\n\n<h6>6</h6>\n"},
      {"####### 7", "<p>####### 7</p>\n"},
      {"# Closed ##\n# C#", "<h1>Closed</h1>\n\n<h1>C#</h1>\n"},
      {"Title\n=====\n\nSub\n---", "<h1>Title</h1>\n\n<h2>Sub</h2>\n"},
      {"a\nb\n===", "<p>a</p>\n\n<h1>b</h1>\n"},
      {"***\n\n- - -\n\n___", "<hr />\n\n<hr />\n\n<hr />\n"},
      {"> a\n> b", "<blockquote>\n<p>a<br />\nb</p>\n</blockquote>\n"},
      {"> a\nb", "<blockquote>\n<p>a<br />\nb</p>\n</blockquote>\n"},
      {"> a\n\n> b", "<blockquote>\n<p>a</p>\n\n<p>b</p>\n</blockquote>\n"},
      {"> a\n\nb", "<blockquote>\n<p>a</p>\n</blockquote>\n\n<p>b</p>\n"},
      {"> a\n>> b", "<blockquote>\n<p>a</p>\n\n<blockquote>\n<p>b</p>\n</blockquote>\n</blockquote>\n"},
      {"    x < y\n\n    z", "<pre><code>x &lt; y\n\nz\n</code></pre>\n"},
  });
}

// The start attribute appears only when the first number is not 1; an empty line between items
// wraps each in p; a change of bullet character keeps one list but a switch to numbers starts
// another; "-" without a following space is no item.
TEST(MarkdownBodyConstructs, Lists) {
  ExpectBodies({
      {"- one\n- two", "<ul>\n<li>one</li>\n<li>two</li>\n</ul>\n"},
      {"* a\n+ b", "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n"},
      {"1. a\n2. b", "<ol>\n<li>a</li>\n<li>b</li>\n</ol>\n"},
      {"3. a\n4. b", "<ol start=\"3\">\n<li>a</li>\n<li>b</li>\n</ol>\n"},
      {"- a\n\n- b", "<ul>\n<li><p>a</p></li>\n<li><p>b</p></li>\n</ul>\n"},
      {"- a\n  - b", "<ul>\n<li>a\n<ul>\n<li>b</li>\n</ul></li>\n</ul>\n"},
      {"1. a\n   - b\n2. c", "<ol>\n<li>a\n<ul>\n<li>b</li>\n</ul></li>\n<li>c</li>\n</ol>\n"},
      {"- a\n1. b", "<ul>\n<li>a</li>\n</ul>\n\n<ol>\n<li>b</li>\n</ol>\n"},
      {"- a\ncontinued", "<ul>\n<li>a<br />\ncontinued</li>\n</ul>\n"},
      {"- a\n\n  more", "<ul>\n<li><p>a</p>\n\n<p>more</p></li>\n</ul>\n"},
      {"- a\n\nafter", "<ul>\n<li>a</li>\n</ul>\n\n<p>after</p>\n"},
      {"- a\n> q", "<ul>\n<li>a</li>\n</ul>\n\n<blockquote>\n<p>q</p>\n</blockquote>\n"},
      {"- > q", "<ul>\n<li><blockquote>\n<p>q</p>\n</blockquote></li>\n</ul>\n"},
      {"-\n-x", "<p>-<br />\n-x</p>\n"},
  });
}

// The order of closing runs decides nesting: in "***a** b*" strong closes first, so em wraps it. A
// space after the opener blocks emphasis, so "* not*" is a list item. Destinations may sit in
// angle brackets or hold balanced parentheses, titles use double quotes, single quotes or
// parentheses, alt text keeps plain text only, and a link inside link text stays literal.
TEST(MarkdownBodyConstructs, Inlines) {
  ExpectBodies({
      {"*e* **s** ***b*** _e_ __s__ ___b___",
       "<p><em>e</em> <strong>s</strong> <strong><em>b</em></strong> <em>e</em> <strong>s</strong> "
       "<strong><em>b</em></strong></p>\n"},
      {"***a** b*", "<p><em><strong>a</strong> b</em></p>\n"},
      {"***a* b**", "<p><strong><em>a</em> b</strong></p>\n"},
      {"*a **b** c*", "<p><em>a <strong>b</strong> c</em></p>\n"},
      {"* not* *not *", "<ul>\n<li>not* *not *</li>\n</ul>\n"},
      {"a * b * c", "<p>a * b * c</p>\n"},
      {"`a<b` `` a`b ``", "<p><code>a&lt;b</code> <code>a`b</code></p>\n"},
      {"`*no* [link](/u)`", "<p><code>*no* [link](/u)</code></p>\n"},
      {"[x](/u \"T\") [y](/v) [z](</w w>) [e]()",
       "<p><a href=\"/u\" title=\"T\">x</a> <a href=\"/v\">y</a> <a href=\"/w w\">z</a> <a href=\"\">e</a></p>\n"},
      {"[a *b* `c`](/u(1)) [t](/u 'q') [p](/u (paren))",
       "<p><a href=\"/u(1)\">a <em>b</em> <code>c</code></a> <a href=\"/u\" title=\"q\">t</a> "
       "<a href=\"/u\" title=\"paren\">p</a></p>\n"},
      {"[x][r] [r][] [r]\n\n[r]: /ref 'Title'",
       "<p><a href=\"/ref\" title=\"Title\">x</a> <a href=\"/ref\" title=\"Title\">r</a> "
       "<a href=\"/ref\" title=\"Title\">r</a></p>\n"},
      {"![alt *x*](/i.png \"T\") ![b](/j.png)",
       "<p><img src=\"/i.png\" alt=\"alt x\" title=\"T\" /> <img src=\"/j.png\" alt=\"b\" /></p>\n"},
      {"[![i](/i.png)](/u)", "<p><a href=\"/u\"><img src=\"/i.png\" alt=\"i\" /></a></p>\n"},
      {"[a [b](/in) c](/out)", "<p><a href=\"/out\">a [b](/in) c</a></p>\n"},
      {"[a](/u", "<p>[a](/u</p>\n"},
      {"<http://x.org> <foo@bar.com> <mailto:foo@bar.com> <mailto://foo@bar.com>",
       "<p><a href=\"http://x.org\">http://x.org</a> <a href=\"mailto:foo@bar.com\">foo@bar.com</a> "
       "<a href=\"mailto:foo@bar.com\">foo@bar.com</a> <a href=\"mailto://foo@bar.com\">foo@bar.com</a></p>\n"},
      {"a <span class=\"x\">b</span> <!-- c --> d", "<p>a <span class=\"x\">b</span> <!-- c --> d</p>\n"},
  });
}

// Known named and numeric entities pass; a lone "&" or a malformed entity is escaped. Inside code
// spans and code blocks "&" is always escaped, so "&amp;" becomes "&amp;amp;".
TEST(MarkdownAlgorithms, EscapingAndEntities) {
  ExpectBodies({
      {"a < b > c & \"d\"", "<p>a &lt; b &gt; c &amp; &quot;d&quot;</p>\n"},
      {"&copy; &#169; &#xA9; AT&T &; &#;", "<p>&copy; &#169; &#xA9; AT&amp;T &amp;; &amp;#;</p>\n"},
      {"`&copy;`\n\n    &copy;", "<p><code>&amp;copy;</code></p>\n\n<pre><code>&amp;copy;\n</code></pre>\n"},
      {"[a](/u?x=1&y=\"2\")", "<p><a href=\"/u?x=1&amp;y=&quot;2&quot;\">a</a></p>\n"},
      {"```\n<b>&amp;\n```", "<pre><code>&lt;b&gt;&amp;amp;\n</code></pre>\n"},
  });
}

// Only the twenty listed characters lose their backslash; before any other character, or at the
// end, the backslash stays, and an escaped quote keeps both, giving \&quot;.
TEST(MarkdownAlgorithms, BackslashEscapesTheTwentyCharacters) {
  ExpectBodies({
      {"\\\\ \\` \\* \\_ \\{ \\} \\[ \\] \\( \\) \\# \\+ \\- \\. \\! \\: \\| \\& \\< \\>",
       "<p>\\ ` * _ { } [ ] ( ) # + - . ! : | &amp; &lt; &gt;</p>\n"},
      {"\\@ \\a \\~ \\\" \\$ \\", "<p>\\@ \\a \\~ \\&quot; \\$ \\</p>\n"},
      {"\\*not em\\* \\[a](/u) \\<b> \\`c`", "<p>*not em* [a](/u) &lt;b&gt; `c`</p>\n"},
      {"\\# not heading", "<p># not heading</p>\n"},
      {"\\- not item\n\n1\\. not item", "<p>- not item</p>\n\n<p>1. not item</p>\n"},
  });
}

// A fence may be indented up to three spaces; four make indented code. Only the same character at
// the same length closes, and an unclosed fence forms no code block, its lines staying paragraph
// text joined by breaks.
TEST(MarkdownAlgorithms, FencedCode) {
  ExpectBodies({
      {"```\nx\n```", "<pre><code>x\n</code></pre>\n"},
      {"   ```\nx\n   ```", "<pre><code>x\n</code></pre>\n"},
      {"    ```\nx", "<pre><code>```\n</code></pre>\n\n<p>x</p>\n"},
      {"```\n```", "<pre><code></code></pre>\n"},
      // Only exactly the same fence closes; without one there is no code block.
      {"```\nx\n````\n```", "<pre><code>x\n````\n</code></pre>\n"},
      {"~~~\nx\n```\n~~~", "<pre><code>x\n```\n</code></pre>\n"},
      {"```\nx", "<p>```<br />\nx</p>\n"},
      {"```\nx\n````", "<p>```<br />\nx<br />\n````</p>\n"},
      {"~~~\nx\n```", "<p>~~~<br />\nx<br />\n```</p>\n"},
      // The language: first word, one leading period removed, braced form read.
      {"```.py extra words\nx\n```", "<pre lang=\"py\"><code>x\n</code></pre>\n"},
      {"```{.python .numbered}\nx\n```", "<pre lang=\"python\"><code>x\n</code></pre>\n"},
      {"``` go\nx\n```", "<pre lang=\"go\"><code>x\n</code></pre>\n"},
      {"```a\"b\nx\n```", "<pre lang=\"a&quot;b\"><code>x\n</code></pre>\n"},
      {"```go\nif a < b && c > \"d\" {}\n```",
       "<pre lang=\"go\"><code>if a &lt; b &amp;&amp; c &gt; &quot;d&quot; {}\n</code></pre>\n"},
      {"- a\n\n  ```\n  x\n  ```", "<ul>\n<li><p>a</p>\n\n<pre><code>x\n</code></pre></li>\n</ul>\n"},
  });
}

// Rows are fitted to the header's column count: the two-cell row gets two empty cells carrying the
// header alignments, and "1|2|3" loses its third cell. A line without a pipe ends the table, and
// after an empty line "1|2" is only a paragraph.
TEST(MarkdownAlgorithms, Tables) {
  ExpectBodies({
      {"| a | b | c | d |\n|:--|--:|:-:|---|\n| 1 | 2 |\n| 5 | 6 | 7 | 8 |",
       Table("<td align=\"left\">a</td>\n<td align=\"right\">b</td>\n<td align=\"center\">c</td>\n<td>d</td>\n",
             "<tr>\n<td align=\"left\">1</td>\n<td align=\"right\">2</td>\n<td align=\"center\"></td>\n<td></td>\n</tr>\n"
             "<tr>\n<td align=\"left\">5</td>\n<td align=\"right\">6</td>\n<td align=\"center\">7</td>\n<td>8</td>\n</tr>\n")},
      {"x | y\n--|--", Table("<td>x</td>\n<td>y</td>\n", "")},
      {"| *e* | `c` |\n|---|---|\n| a\\|b | <b> |",
       Table("<td><em>e</em></td>\n<td><code>c</code></td>\n", "<tr>\n<td>a|b</td>\n<td><b></td>\n</tr>\n")},
      {"a|b\n-|-\n1|2|3", Table("<td>a</td>\n<td>b</td>\n", "<tr>\n<td>1</td>\n<td>2</td>\n</tr>\n")},
      {"a|b\n-|-\n1|2\ntext", Table("<td>a</td>\n<td>b</td>\n", "<tr>\n<td>1</td>\n<td>2</td>\n</tr>\n") + "\n<p>text</p>\n"},
      {"a|b\n-|-\n\n1|2", Table("<td>a</td>\n<td>b</td>\n", "") + "\n<p>1|2</p>\n"},
      // The separator row must match the header and hold only dashes and colons.
      {"a|b\n-|-|-", "<p>a|b<br />\n-|-|-</p>\n"},
      {"a|b\n-|x", "<p>a|b<br />\n-|x</p>\n"},
  });
}

TEST(MarkdownAlgorithms, BareAddressLinks) {
  auto link = [](const std::string& href, const std::string& shown) {
    return "<a href=\"" + href + "\">" + shown + "</a>";
  };
  // Trailing ".", "," and ";" stay outside the link but "!" is kept; an escaped period is kept; a
  // closing parenthesis is kept only when balanced inside the address; quotes, braces and brackets
  // around it stay outside; inside link text no second link is made.
  ExpectBodies({
      {"see http://example.com/x.", "<p>see " + link("http://example.com/x", "http://example.com/x") + ".</p>\n"},
      {"at https://a.org/p?q=1&r=2, then",
       "<p>at " + link("https://a.org/p?q=1&amp;r=2", "https://a.org/p?q=1&amp;r=2") + ", then</p>\n"},
      {"ftp://x.org/a; b", "<p>" + link("ftp://x.org/a", "ftp://x.org/a") + "; b</p>\n"},
      {"http://x.org/a\\.", "<p>" + link("http://x.org/a.", "http://x.org/a.") + "</p>\n"},
      {"wow http://x.org/a!", "<p>wow " + link("http://x.org/a!", "http://x.org/a!") + "</p>\n"},
      {"(see http://x.org/a)", "<p>(see " + link("http://x.org/a", "http://x.org/a") + ")</p>\n"},
      {"http://x.org/A_(b)", "<p>" + link("http://x.org/A_(b)", "http://x.org/A_(b)") + "</p>\n"},
      {"\"http://x.org/a\"", "<p>&quot;" + link("http://x.org/a", "http://x.org/a") + "&quot;</p>\n"},
      {"{http://x.org/a}", "<p>{" + link("http://x.org/a", "http://x.org/a") + "}</p>\n"},
      {"[http://x.org/a]", "<p>[" + link("http://x.org/a", "http://x.org/a") + "]</p>\n"},
      {"mailto://me@x.org", "<p>" + link("mailto://me@x.org", "me@x.org") + "</p>\n"},
      {"*http://x.org*", "<p><em>" + link("http://x.org", "http://x.org") + "</em></p>\n"},
      // Only the four prefixes, each followed by a letter or digit.
      {"gopher://x.org xhttp://x.org http://-x http:// mailto:me@x.org",
       "<p>gopher://x.org xhttp://x.org http://-x http:// mailto:me@x.org</p>\n"},
      {"[see http://x.org](/u)", "<p><a href=\"/u\">see http://x.org</a></p>\n"},
  });
}

// Exactly these nineteen names open raw HTML blocks, whose inner text, Markdown and "&" included,
// is copied unchanged.
TEST(MarkdownAlgorithms, RawHtmlBlocksForTheNineteenNames) {
  const char* names[] = {"p",   "dl",  "h1",  "h2",   "h3",    "h4", "h5", "h6", "ol",        "ul",
                         "del", "div", "ins", "pre", "code", "table", "tr", "td", "blockquote"};
  for (const char* name : names) {
    std::string n(name);
    std::string block = "<" + n + " class=\"x\">\ninner *md* & more\n</" + n + ">";
    // Checked alone and between paragraphs, where the empty lines around the block stay as
    // separators.
    EXPECT_EQ(Body(block), block + "\n") << n;
    EXPECT_EQ(Body("para\n\n" + block + "\n\nafter"), "<p>para</p>\n\n" + block + "\n\n<p>after</p>\n") << n;
  }
  // Tag names match without regard to case, and two tags on consecutive lines form separate
  // blocks, as the two hr lines show.
  ExpectBodies({
      {"<DIV>\nx\n</DIV>", "<DIV>\nx\n</DIV>\n"},
      {"<table><tr><td>1</td></tr></table>", "<table><tr><td>1</td></tr></table>\n"},
      {"<div>\n\n*x*\n\n</div>", "<div>\n\n*x*\n\n</div>\n"},
      {"<!-- note -->\n\n<!--\nmulti\n-->", "<!-- note -->\n\n<!--\nmulti\n-->\n"},
      {"<hr>\n<hr />", "<hr>\n\n<hr />\n"},
      // Other names stay inline inside a paragraph, and Markdown inside them is read.
      {"<section>\n*x*\n</section>", "<p><section><br />\n<em>x</em><br />\n</section></p>\n"},
      {"<article>a &amp; b < c</article>", "<p><article>a &amp; b &lt; c</article></p>\n"},
      // A block needs its closing tag at a line end, followed by an empty line or the end.
      {"<div>\nx", "<p><div><br />\nx</p>\n"},
      {"<div>\nx\n</div>\ny", "<p><div><br />\nx<br />\n</div><br />\ny</p>\n"},
      {"<divx>\n</divx>", "<p><divx><br />\n</divx></p>\n"},
  });
}

// In paragraphs and table cells every tag whose name starts with "script" is removed, in any case
// and with attributes, leaving the text between; so "a <SCRIPT src=x></Script> <scripty>
// </scripts> b" keeps only its spaces. In raw HTML blocks the closing tag becomes "</p>", so a
// script element there is never closed.
TEST(MarkdownAlgorithms, ScriptSuppressionInBothPlaces) {
  ExpectBodies({
      {"a <script>alert(1)</script> b", "<p>a alert(1) b</p>\n"},
      {"a <SCRIPT src=x></Script> <scripty> </scripts> b", "<p>a    b</p>\n"},
      {"<script>\nalert(1)\n</script>", "<p><br />\nalert(1)<br />\n</p>\n"},
      {"a|b\n-|-\n<script>x</script>|y", Table("<td>a</td>\n<td>b</td>\n", "<tr>\n<td>x</td>\n<td>y</td>\n</tr>\n")},
      {"<div>\n<script>x</script>\n</div>", "<div>\n<script>x</p>\n</div>\n"},
      {"<p><script>a</script><script>b</script></p>", "<p><script>a</p><script>b</p></p>\n"},
  });
}

TEST(MarkdownAlgorithms, NestingIsCappedAtSixteenLevels) {
  // Counts non-overlapping occurrences by resuming the search after each match.
  auto count = [](const std::string& body, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = body.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
  };
  std::string quotes16 = Body(std::string(16, '>') + " shallow");
  EXPECT_EQ(count(quotes16, "<blockquote>"), 16u);
  EXPECT_NE(quotes16.find("<p>shallow</p>"), std::string::npos);
  // Twenty quote marks give only 16 blockquotes, all closed; the text past the cap is dropped, yet
  // the paragraph after still renders.
  std::string quotes20 = Body(std::string(20, '>') + " deep\n\nafter");
  EXPECT_EQ(count(quotes20, "<blockquote>"), 16u);
  EXPECT_EQ(count(quotes20, "</blockquote>"), 16u);
  EXPECT_EQ(quotes20.find("deep"), std::string::npos);
  EXPECT_TRUE(quotes20.ends_with("<p>after</p>\n")) << quotes20;

  std::string lists16, lists17;
  for (int i = 0; i < 16; ++i) lists16 += "- ";
  // Seventeen bullets are one past the cap: still 16 lists, and the item text is dropped.
  lists17 = lists16 + "- ";
  std::string shallow = Body(lists16 + "x");
  EXPECT_EQ(count(shallow, "<ul>"), 16u);
  EXPECT_NE(shallow.find("<li>x</li>"), std::string::npos);
  std::string deep = Body(lists17 + "x");
  EXPECT_EQ(count(deep, "<ul>"), 16u);
  EXPECT_EQ(deep.find('x'), std::string::npos);

  std::string mixed;  // quotes inside list items count too
  // Ten "- > " pairs make 20 levels; lists and quotes share the one cap of 16.
  for (int i = 0; i < 10; ++i) mixed += "- > ";
  std::string m = Body(mixed + "z");
  EXPECT_EQ(count(m, "<ul>") + count(m, "<blockquote>"), 16u);
  EXPECT_EQ(m.find('z'), std::string::npos);
}

// The dialect's own list of edge cases.
TEST(MarkdownEdgeCases, ListedCases) {
  // These fix the dialect's own named edge cases: hard breaks, no heading without a space, no
  // emphasis inside words, lists right after a paragraph, trailing periods outside bare links, and
  // script tags removed in text but altered in blocks.
  ExpectBodies({
      {"", ""},
      {"a\nb", "<p>a<br />\nb</p>\n"},
      {"#hashtag", "<p>#hashtag</p>\n"},
      {"snake_case_name _word_", "<p>snake_case_name <em>word</em></p>\n"},
      {"para\n- item", "<p>para</p>\n\n<ul>\n<li>item</li>\n</ul>\n"},
      {"```go\na < b\n```", "<pre lang=\"go\"><code>a &lt; b\n</code></pre>\n"},
      {"Visit http://example.com.", "<p>Visit <a href=\"http://example.com\">http://example.com</a>.</p>\n"},
      {"a <script>x</script> b", "<p>a x b</p>\n"},
      {"<div>\n<script>x</script>\n</div>", "<div>\n<script>x</p>\n</div>\n"},
      {"[x](gopher://h/p?a=1&b=2)", "<p><a href=\"gopher://h/p?a=1&amp;b=2\">x</a></p>\n"},
  });
}

// Cases authors found rendered unlike what they wrote for.
TEST(MarkdownEdgeCases, ReportedByAuthors) {
  // Each case fixes a rendering that authors reported: emphasis inside words, blocks after a
  // paragraph, unclosed or mismatched fences, only scheme-prefixed bare links, entities, tabs,
  // unknown escapes, and which names form HTML blocks.
  ExpectBodies({
      {"foo*bar*baz", "<p>foo*bar*baz</p>\n"},
      {"one\n2. two", "<p>one</p>\n\n<ol start=\"2\">\n<li>two</li>\n</ol>\n"},
      {"one\n    code", "<p>one</p>\n\n<pre><code>code\n</code></pre>\n"},
      {"one\n<div>", "<p>one<br />\n<div></p>\n"},
      {"```\nunclosed", "<p>```<br />\nunclosed</p>\n"},
      {"```\nx\n`````", "<p>```<br />\nx<br />\n`````</p>\n"},
      {"www.x.org me@x.org", "<p>www.x.org me@x.org</p>\n"},
      {"http://x.org/a!", "<p><a href=\"http://x.org/a!\">http://x.org/a!</a></p>\n"},
      {"mailto://me@x.org", "<p><a href=\"mailto://me@x.org\">me@x.org</a></p>\n"},
      {"&copy; 2024", "<p>&copy; 2024</p>\n"},
      {"a\tb", "<p>a   b</p>\n"},
      {"\\@home", "<p>\\@home</p>\n"},
      {"<del>x</del>\n\n<ins>y</ins>\n\n<code>z</code>", "<del>x</del>\n\n<ins>y</ins>\n\n<code>z</code>\n"},
      {"<section>\n*md*\n</section>", "<p><section><br />\n<em>md</em><br />\n</section></p>\n"},
  });
}

}  // namespace
