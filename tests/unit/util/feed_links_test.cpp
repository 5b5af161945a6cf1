// Feed content read away from its page: relative addresses resolved against the article's own,
// and entry ids that do not follow the article's address.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "util/feed_links.h"

namespace feed_links_test {  // named: its program compiles several files as one unit

using namespace std::chrono;

TEST(FeedLinks, RelativeAddressesResolveAgainstTheArticle) {
  const std::string page = "https://b.org/blog/article/first";
  struct Case {
    const char* html;
    const char* want;
  } cases[] = {
      {R"(<img src="/static/uploads/a.png" alt="a">)", R"(<img src="https://b.org/static/uploads/a.png" alt="a">)"},
      {R"(<a href="second">next</a>)", R"(<a href="https://b.org/blog/article/second">next</a>)"},
      {R"(<a href="../catalog/x?a=1&amp;b=2">c</a>)", R"(<a href="https://b.org/blog/catalog/x?a=1&amp;b=2">c</a>)"},
      {R"(<a href="#notes">n</a>)", R"(<a href="https://b.org/blog/article/first#notes">n</a>)"},
      {R"(<a href='/single'>s</a>)", R"(<a href='https://b.org/single'>s</a>)"},
      {R"(<A HREF="/upper">u</A>)", R"(<A HREF="https://b.org/upper">u</A>)"},
      // A protocol-relative address takes the page's scheme and keeps its host.
      {R"(<a href="//cdn.org/x.js">p</a>)", R"(<a href="https://cdn.org/x.js">p</a>)"},
      // Left as they are: absolute, other schemes, unparsable (still escaped), unquoted.
      {R"(<a href="http://o.org/x">o</a>)", R"(<a href="http://o.org/x">o</a>)"},
      {R"(<a href="mailto:a@b.org">m</a>)", R"(<a href="mailto:a@b.org">m</a>)"},
      {R"(<a href="/a&quot;b">q</a>)", R"(<a href="/a&quot;b">q</a>)"},
      {R"(<a href=/bare>b</a>)", R"(<a href=/bare>b</a>)"},
      // Text that only looks like an attribute is text.
      {R"(<p>see href="/x" in the text</p>)", R"(<p>see href="/x" in the text</p>)"},
      {R"(<p>a <code>src="/y"</code></p>)", R"(<p>a <code>src="/y"</code></p>)"},
      {R"(<img data-src="/lazy" src="/now">)", R"(<img data-src="/lazy" src="https://b.org/now">)"},
      {R"(<a href="/unclosed>x)", R"(<a href="/unclosed>x)"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(util::feed::AbsoluteLinks(c.html, page), c.want) << c.html;
}

TEST(FeedLinks, EntryIdsAreTagUris) {
  const sys_seconds created = sys_days{2026y / 3 / 4} + hours(23) + minutes(59);
  EXPECT_EQ(util::feed::EntryId("b.org", created, 42), "tag:b.org,2026-03-04:article:42");
  EXPECT_EQ(util::feed::HostOf("https://Blog.Example.org:8443/sub/"), "blog.example.org");
  EXPECT_EQ(util::feed::HostOf("http://127.0.0.1:28080"), "127.0.0.1");
  EXPECT_EQ(util::feed::HostOf("not a url"), "");
}

}  // namespace feed_links_test
