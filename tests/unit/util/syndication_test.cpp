// The pure pieces of the feeds, the sitemap and link previews: XML-safe text, article text
// extraction, absolute addresses, conditional requests, time stamps and the XML documents.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "util/article_text.h"
#include "util/conditional.h"
#include "util/feed_xml.h"
#include "util/site_url.h"
#include "util/sitemap_xml.h"
#include "util/web_time.h"
#include "util/xml_text.h"

namespace {

using namespace std::chrono;

// Each case pairs raw input with the expected output. Tab, LF and CR are the only C0 controls
// kept. Every byte of a malformed UTF-8 sequence gets its own U+FFFD: the 2-byte overlong form
// gives two, the 3-byte surrogate gives three, and the 4-byte sequence past U+10FFFF gives four.
// U+FFFE and U+FFFF are removed with no replacement.
TEST(XmlSafeText, KeepsValidTextAndRemovesWhatXmlForbids) {
  const std::string kR = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"plain <b>&</b> ]]>", "plain <b>&</b> ]]>"},          // markup is the writer's job
      {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},                        // the three allowed controls
      {std::string("a\x00" "b\x01\x1f\x7f" "c", 7), "ab\x7f" "c"},  // C0 controls dropped (DEL is allowed)
      {"\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xE4\xB8\xAD\xF0\x9F\x98\x80"},  // BMP and astral kept
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},                        // stray byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong '/'
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xE4\xB8", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // cut short at the end
      {"\xEF\xBF\xBE\xEF\xBF\xBF", ""},                          // U+FFFE, U+FFFF
      {"\xF4\x90\x80\x80", kR + kR + kR + kR},                    // past U+10FFFF
  };
  // The raw input is streamed into the failure message, so a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(util::xml::SafeText(c.in), c.want) << c.in;
}

// Runs the chain a link preview uses: BodyOf narrows the page, FirstParagraph picks the first <p>,
// and PlainText turns its markup into readable text.
TEST(ArticleText, BodyFirstParagraphAndPlainText) {
  std::string doc =
      "<!DOCTYPE html>\n<html><head><title></title></head>\n<body>\n<h1>Head</h1>\n"
      "<p>First <em>para</em> &amp; &lt;more&gt;&#33;&#x263a;\n line<br />two</p>\n<p>Second</p>\n</body>\n</html>\n";
  // BodyOf returns a string_view into doc, so doc must outlive body. The newlines just inside
  // <body> and </body> are not part of it: it starts at <h1> and ends at </p>.
  std::string_view body = util::article::BodyOf(doc);
  EXPECT_EQ(body.substr(0, 13), "<h1>Head</h1>");
  EXPECT_EQ(body.substr(body.size() - 13), "<p>Second</p>");
  // The paragraph's inner markup comes back untouched: inline tags, entities and the raw newline
  // all stay.
  EXPECT_EQ(util::article::FirstParagraph(body), "First <em>para</em> &amp; &lt;more&gt;&#33;&#x263a;\n line<br />two");
  // Tags are dropped, &amp;, &lt; and &gt; are decoded, and &#33; and &#x263a; become their UTF-8
  // bytes. The newline and the following space collapse to one space, and <br /> also yields a
  // single space.
  EXPECT_EQ(util::article::PlainText(util::article::FirstParagraph(body)), "First para & <more>!\xE2\x98\xBA line two");

  // With no body element, the whole input is returned.
  EXPECT_EQ(util::article::BodyOf("no wrapper"), "no wrapper");
  EXPECT_EQ(util::article::FirstParagraph("<pre>x</pre><param>"), "");  // <pre>, <param> are not <p>
  // An unknown name and a malformed hex reference stay literal. 1114112 is one past U+10FFFF, and
  // it, zero and a surrogate each become one U+FFFD.
  EXPECT_EQ(util::article::PlainText("a &bogus; &#xZZ; &#1114112; &#0; &#xD800; b"),
            "a &bogus; &#xZZ; \xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD b");
  // An unterminated tag at the end is dropped together with the space before it.
  EXPECT_EQ(util::article::PlainText("cut <b"), "cut");
  // Inline markup joins its words; a line break separates them.
  EXPECT_EQ(util::article::PlainText("<strong>bold</strong>ly a<br/>b"), "boldly a b");
}

// The src of the first img element is returned as written, relative and with &amp; decoded to &.
// Later images are ignored.
TEST(ArticleText, FirstImage) {
  EXPECT_EQ(util::article::FirstImage("<p>x <img src=\"/static/a.png?x=1&amp;y=2\" alt=\"a\" /></p><img src=\"/b\">"),
            "/static/a.png?x=1&y=2");
  // Tag and attribute names match in any case and single quotes work. The text "datasrc" inside
  // the alt value is not taken for the src attribute.
  EXPECT_EQ(util::article::FirstImage("<IMG alt='datasrc' SRC='/c.png'>"), "/c.png");
  // The element name must end right after img, so <imgx> is not an image.
  EXPECT_EQ(util::article::FirstImage("<imgx src=\"/no\"><p>none</p>"), "");
}

// The limit counts characters, not bytes: three 3-byte characters with a limit of 2 keep six bytes
// plus the marker. When a cut is needed, "one two three four" (18 characters) with a limit of 12
// falls back to the last whole word, "one two".
TEST(ArticleText, ShortenKeepsUtf8AndWords) {
  EXPECT_EQ(util::article::Shorten("short", 10), "short");
  EXPECT_EQ(util::article::Shorten("one two three four", 12), "one two\xE2\x80\xA6");
  // Cut after whole characters, never inside one.
  EXPECT_EQ(util::article::Shorten("\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", 2), "\xE4\xB8\xAD\xE6\x96\x87\xE2\x80\xA6");
}

// A configured blog address wins, even over a hostile request host, and loses its trailing slash.
// Without one, any scheme other than http or https becomes http. A host that is not a plain name
// or bracketed IPv6 address with an optional numeric port becomes localhost: quotes, a path, a bad
// port, user info or an empty host.
TEST(SiteUrl, BasePrefersTheSettingAndDistrustsTheRequest) {
  struct Case {
    std::string blogUrl, scheme, host, want;
  };
  const std::vector<Case> cases = {
      {"https://blog.example.org/", "http", "evil.test", "https://blog.example.org"},
      {"", "http", "127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"", "https", "example.org", "https://example.org"},
      {"", "javascript", "example.org", "http://example.org"},
      {"", "http", "[::1]:80", "http://[::1]:80"},
      {"", "http", "a\"><script>", "http://localhost"},
      {"", "http", "example.org/path", "http://localhost"},
      {"", "http", "example.org:80x", "http://localhost"},
      {"", "http", "user@example.org", "http://localhost"},
      {"", "http", "", "http://localhost"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::site::Base(c.blogUrl, c.scheme, c.host), c.want) << c.host;
}

TEST(SiteUrl, PathSegmentAndAbsolute) {
  // Everything outside letters, digits and - _ . ~ is percent-encoded byte by byte in upper-case
  // hex, so the slash, ?, # and % are escaped. Each byte of a multi-byte character is encoded
  // separately.
  EXPECT_EQ(util::site::PathSegment("a b/c?d#e%\xE4\xB8\xAD"), "a%20b%2Fc%3Fd%23e%25%E4%B8%AD");
  EXPECT_EQ(util::site::PathSegment("hello-world_1.2~"), "hello-world_1.2~");
  // A root-relative path is joined to the base.
  EXPECT_EQ(util::site::Absolute("https://b.org", "/static/x.png"), "https://b.org/static/x.png");
  // An absolute http(s) address is kept as is, and the scheme check ignores case.
  EXPECT_EQ(util::site::Absolute("https://b.org", "HTTPS://cdn.org/x.png"), "HTTPS://cdn.org/x.png");
  // Protocol-relative addresses, other schemes and bare relative names yield an empty string
  // rather than a guessed address.
  EXPECT_EQ(util::site::Absolute("https://b.org", "//cdn.org/x.png"), "");
  EXPECT_EQ(util::site::Absolute("https://b.org", "javascript:alert(1)"), "");
  EXPECT_EQ(util::site::Absolute("https://b.org", "x.png"), "");
}

TEST(Conditional, IfNoneMatchAndIfModifiedSince) {
  const std::string etag = "W/\"00ff\"";
  // lm is the instant written in `at` below, one second after `before`.
  const sys_seconds lm = sys_days{2026y / 12 / 16} + 21h + 12min + 48s;
  EXPECT_TRUE(util::conditional::IfNoneMatchHits("W/\"00ff\"", etag));
  EXPECT_TRUE(util::conditional::IfNoneMatchHits("\"00ff\"", etag));  // weak comparison
  // Any member of a comma-separated list may match.
  EXPECT_TRUE(util::conditional::IfNoneMatchHits("\"a\", W/\"00ff\"", etag));
  EXPECT_TRUE(util::conditional::IfNoneMatchHits("*", etag));
  // A different value, an unterminated quote and an unquoted token all miss.
  EXPECT_FALSE(util::conditional::IfNoneMatchHits("\"00f\"", etag));
  EXPECT_FALSE(util::conditional::IfNoneMatchHits("\"00ff", etag));
  EXPECT_FALSE(util::conditional::IfNoneMatchHits("00ff", etag));

  const std::string at = "Wed, 16 Dec 2026 21:12:48 GMT";
  const std::string before = "Wed, 16 Dec 2026 21:12:47 GMT";
  // Arguments are If-None-Match, If-Modified-Since, the current ETag and the last-modified time. A
  // date equal to lm counts as not modified, one second earlier counts as modified, and an
  // unparseable date never matches.
  EXPECT_TRUE(util::conditional::NotModified("", at, etag, lm));
  EXPECT_FALSE(util::conditional::NotModified("", before, etag, lm));
  EXPECT_FALSE(util::conditional::NotModified("", "garbage", etag, lm));
  // A present If-None-Match decides alone.
  EXPECT_FALSE(util::conditional::NotModified("\"other\"", at, etag, lm));
  // A matching ETag answers true even though the date alone would say modified.
  EXPECT_TRUE(util::conditional::NotModified(etag, before, etag, lm));
  // With neither header present, the response is always a full one.
  EXPECT_FALSE(util::conditional::NotModified("", "", etag, lm));
}

// Rfc3339 writes UTC with a Z suffix. Rfc822 writes a weekday and month name and +0000. The epoch
// case checks a zero time point.
TEST(WebTime, Rfc3339AndRfc822) {
  const sys_seconds t = sys_days{2026y / 12 / 6} + 1h + 2min + 3s;
  EXPECT_EQ(util::webtime::Rfc3339(t), "2026-12-06T01:02:03Z");
  EXPECT_EQ(util::webtime::Rfc822(t), "Sun, 06 Dec 2026 01:02:03 +0000");
  EXPECT_EQ(util::webtime::Rfc822(sys_seconds{}), "Thu, 01 Jan 1970 00:00:00 +0000");
}

// Titles and bodies that could break a careless writer.
const std::string kHostileTitle = "<b>T</b> & ]]> \x01\x0b end \xFF";
// The body carries a literal ]]> and a CDATA opener, which breaks a writer that wraps it in CDATA
// unchanged. It also holds a \x02 control byte.
const std::string kHostileHtml = "<p>x ]]> <![CDATA[ y ]]></p>\x02<script>alert(1)</script>";

// Builds one feed with one entry. The aggregate's fields are, in order: title, id, link, summary,
// HTML content, published and updated.
util::feed::Feed HostileFeed() {
  util::feed::Feed f;
  f.title = kHostileTitle;
  f.subtitle = "sub";
  f.siteUrl = "https://b.org/";
  // The & in the self link checks attribute escaping.
  f.selfUrl = "https://b.org/feed.xml?a=1&b=2";
  f.author = "admin";
  f.updated = sys_days{2026y / 1 / 2};
  // Written on 2 January, edited on 4 March.
  f.entries.push_back({kHostileTitle, "tag:b.org,2026-01-02:article:7", "https://b.org/article/a", "summary ]]> & <",
                       kHostileHtml, f.updated, sys_days{2026y / 3 / 4}});
  return f;
}

// Loading the output with pugixml catches any escaping mistake. The checks then compare the parsed
// text with what went in.
TEST(FeedXml, AtomIsWellFormedAndCarriesTheTextsIntact) {
  std::string xml = util::feed::WriteAtom(HostileFeed());
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml.c_str())) << xml;
  pugi::xml_node feed = doc.child("feed");
  EXPECT_STREQ(feed.attribute("xmlns").value(), "http://www.w3.org/2005/Atom");
  EXPECT_STREQ(feed.attribute("xml:base").value(), "https://b.org/");
  // Markup stays as text. \x01 and \x0b are removed, leaving two spaces, and \xFF becomes U+FFFD.
  EXPECT_STREQ(feed.child_value("title"), "<b>T</b> & ]]>  end \xEF\xBF\xBD");
  EXPECT_STREQ(feed.child_value("updated"), "2026-01-02T00:00:00Z");
  EXPECT_STREQ(feed.find_child_by_attribute("link", "rel", "self").attribute("href").value(),
               "https://b.org/feed.xml?a=1&b=2");
  EXPECT_STREQ(feed.child("author").child_value("name"), "admin");
  pugi::xml_node entry = feed.child("entry");
  EXPECT_STREQ(entry.child_value("id"), "tag:b.org,2026-01-02:article:7");
  EXPECT_STREQ(entry.child("link").attribute("href").value(), "https://b.org/article/a");
  EXPECT_STREQ(entry.child_value("published"), "2026-01-02T00:00:00Z");
  EXPECT_STREQ(entry.child_value("updated"), "2026-03-04T00:00:00Z");
  EXPECT_STREQ(entry.child("content").attribute("type").value(), "html");
  // After parsing, the HTML reads back intact except for the dropped \x02 control.
  EXPECT_STREQ(entry.child_value("content"), "<p>x ]]> <![CDATA[ y ]]></p><script>alert(1)</script>");
  EXPECT_STREQ(entry.child_value("summary"), "summary ]]> & <");
  // The raw output must contain no ]]> at all, so the writer may not emit that sequence even
  // inside CDATA.
  EXPECT_EQ(xml.find("]]>"), std::string::npos) << "a ]]> in character data is not well-formed XML";
}

TEST(FeedXml, RssIsWellFormedWithItsRequiredElements) {
  std::string xml = util::feed::WriteRss(HostileFeed());
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml.c_str())) << xml;
  pugi::xml_node channel = doc.child("rss").child("channel");
  EXPECT_STREQ(doc.child("rss").attribute("version").value(), "2.0");
  EXPECT_STREQ(channel.child_value("link"), "https://b.org/");
  EXPECT_STREQ(channel.child_value("description"), "sub");
  pugi::xml_node item = channel.child("item");
  // The date it was written, not of its last edit.
  EXPECT_STREQ(item.child_value("pubDate"), "Fri, 02 Jan 2026 00:00:00 +0000");
  EXPECT_STREQ(item.child_value("link"), "https://b.org/article/a");
  EXPECT_STREQ(item.child_value("guid"), "tag:b.org,2026-01-02:article:7");
  // The guid is a tag: identifier, not an address, so it is marked as no permalink.
  EXPECT_STREQ(item.child("guid").attribute("isPermaLink").value(), "false");
  // pugixml matches the prefixed name literally, so this also checks the content: prefix the
  // writer uses.
  EXPECT_STREQ(item.child_value("content:encoded"), "<p>x ]]> <![CDATA[ y ]]></p><script>alert(1)</script>");
  EXPECT_EQ(xml.find("]]>"), std::string::npos);
}

// A lastmod is written only when the optional date is present. The <&> in the second address must
// survive a parse round trip.
TEST(SitemapXml, UrlSetAndIndex) {
  std::vector<util::sitemap::Url> urls = {{"https://b.org/", sys_days{2026y / 3 / 4}},
                                          {"https://b.org/catalog/x?a=<&>", std::nullopt}};
  pugi::xml_document doc;
  std::string xml = util::sitemap::WriteUrlSet(urls);
  ASSERT_TRUE(doc.load_string(xml.c_str())) << xml;
  pugi::xml_node set = doc.child("urlset");
  EXPECT_STREQ(set.attribute("xmlns").value(), "http://www.sitemaps.org/schemas/sitemap/0.9");
  EXPECT_STREQ(set.first_child().child_value("lastmod"), "2026-03-04T00:00:00Z");
  EXPECT_STREQ(set.last_child().child_value("loc"), "https://b.org/catalog/x?a=<&>");
  EXPECT_TRUE(set.last_child().child("lastmod").empty());

  // The index is built from the same Url list; each entry becomes a sitemap element.
  xml = util::sitemap::WriteIndex(urls);
  ASSERT_TRUE(doc.load_string(xml.c_str())) << xml;
  EXPECT_STREQ(doc.child("sitemapindex").first_child().name(), "sitemap");
}

}  // namespace
