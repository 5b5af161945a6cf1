// The cross-site decision for requests that change data: Sec-Fetch-Site when the browser sends
// it, else Origin against blog_url (a proxy may rewrite Host) or the Host header.
#include "util/cross_site.h"

#include <gtest/gtest.h>

namespace cross_site_test {  // named: its program compiles several files as one unit

struct Case {
  const char* secFetchSite;
  const char* origin;
  const char* blogUrl;
  const char* host;
  bool crossSite;
};

TEST(CrossSite, Decision) {
  const Case cases[] = {
      // Sec-Fetch-Site decides whatever Origin says.
      {"same-origin", "", "", "blog.example", false},
      {"none", "", "", "blog.example", false},
      {"same-origin", "https://evil.example", "", "blog.example", false},
      {"cross-site", "", "", "blog.example", true},
      {"cross-site", "http://blog.example", "", "blog.example", true},
      {"same-site", "", "", "blog.example", true},
      {"Same-Origin", "", "", "blog.example", true},
      {"same-origin ", "", "", "blog.example", true},
      {"navigate", "", "", "blog.example", true},
      // Without it: no Origin is a client that is no browser.
      {"", "", "", "blog.example", false},
      {"", "", "https://blog.example", "127.0.0.1:28080", false},
      // Origin against Host, under any scheme, default ports equal to none.
      {"", "http://blog.example", "", "blog.example", false},
      {"", "https://blog.example", "", "blog.example", false},
      {"", "http://BLOG.example", "", "blog.example:80", false},
      {"", "https://blog.example:443", "", "blog.example", false},
      {"", "http://blog.example:8080", "", "blog.example:8080", false},
      {"", "http://blog.example:8080", "", "blog.example", true},
      {"", "http://evil.example", "", "blog.example", true},
      {"", "http://blog.example.evil", "", "blog.example", true},
      {"", "http://[::1]:8080", "", "[::1]:8080", false},
      {"", "http://blog.example", "", "", true},
      // Opaque and malformed origins are never the blog.
      {"", "null", "", "blog.example", true},
      {"", "blog.example", "", "blog.example", true},
      {"", "http://blog.example/", "", "blog.example", true},
      {"", "http://user@blog.example", "", "blog.example", true},
      {"", "://blog.example", "", "blog.example", true},
      // Behind a proxy that rewrites Host: blog_url's scheme, host and port decide.
      {"", "https://blog.example", "https://blog.example", "127.0.0.1:28080", false},
      {"", "https://blog.example", "https://blog.example/", "127.0.0.1:28080", false},
      {"", "https://Blog.Example:443", "https://blog.example/notes", "127.0.0.1:28080", false},
      {"", "https://blog.example:8443", "https://blog.example:8443", "127.0.0.1:28080", false},
      {"", "http://blog.example", "https://blog.example", "blog.example", true},
      {"", "https://blog.example:8443", "https://blog.example", "127.0.0.1:28080", true},
      {"", "http://127.0.0.1:28080", "https://blog.example", "127.0.0.1:28080", true},
      {"", "https://evil.example", "https://blog.example", "evil.example", true},
      {"", "null", "https://blog.example", "127.0.0.1:28080", true},
      {"", "http://blog.example", "blog.example", "127.0.0.1:28080", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("Sec-Fetch-Site=") + c.secFetchSite + " Origin=" + c.origin + " blog_url=" + c.blogUrl +
                 " Host=" + c.host);
    EXPECT_EQ(util::site::IsCrossSite(c.secFetchSite, c.origin, c.blogUrl, c.host), c.crossSite);
  }
}

}  // namespace
