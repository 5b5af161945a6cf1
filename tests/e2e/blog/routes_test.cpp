// The route table as a visitor meets it: mapped methods, 404 for unmapped ones, 405 for the
// unmapped route "/", and the login wall around /me.
#include <gtest/gtest.h>

#include "tests/e2e/blog/blog_server.h"

namespace e2e {
namespace {

// Each case is one bare request without a session cookie. Status is always checked, Location only
// when given, the exact body only when given, and every 404 body must contain "Not Found".
TEST(BlogRoutes, MethodsStatusesAndLoginWall) {
  E2E_REQUIRE_DB();
  BlogServer blog;
  ASSERT_TRUE(blog.ok()) << blog.failure();

  struct Case {
    std::string method, target;
    int status;
    std::string location;  // expected Location, when a redirect
    std::string body;      // expected body (exact) when not empty
  };
  // /api/health answers GET and POST alike, and other methods there get 404. "/" answers non-GET
  // methods, even unknown ones, with 405 and a plain body. Every /me route redirects to /login for
  // GET and POST alike, before any id is looked at.
  const Case cases[] = {
      {"GET", "/api/health", 200, "", "ok"},
      {"POST", "/api/health", 200, "", "ok"},
      {"DELETE", "/api/health", 404, "", ""},
      {"PUT", "/", 405, "", "Method Not Allowed\n"},
      {"TRACE", "/", 405, "", "Method Not Allowed\n"},
      {"BREW", "/", 405, "", "Method Not Allowed\n"},
      {"PUT", "/login", 404, "", ""},
      {"POST", "/logout", 404, "", ""},
      {"POST", "/article/abc", 404, "", ""},
      {"GET", "/article", 404, "", ""},
      {"GET", "/article/a/b", 404, "", ""},
      {"GET", "/article/no-such-article", 404, "", ""},
      {"GET", "/catalog/no-such-catalog", 404, "", ""},
      {"GET", "/me", 302, "/login", ""},
      {"GET", "/me/catalog/add", 302, "/login", ""},
      {"GET", "/me/catalog/edit?id=1", 302, "/login", ""},
      {"GET", "/me/catalog/del?id=1", 302, "/login", ""},
      {"GET", "/me/article/add", 302, "/login", ""},
      {"GET", "/me/article/edit?id=1", 302, "/login", ""},
      {"GET", "/me/article/del?id=1", 302, "/login", ""},
      {"GET", "/me/article/draft", 302, "/login", ""},
      {"POST", "/me/article/add", 302, "/login", ""},
      {"POST", "/me/catalog/add", 302, "/login", ""},
      {"GET", "/login", 200, "", ""},
      {"GET", "/", 200, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = Request(blog.port(), c.method, c.target);
    EXPECT_EQ(r.status, c.status) << r.body.substr(0, 300);
    if (!c.location.empty()) {
      EXPECT_EQ(r.Header("location"), c.location);
    }
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    }
    if (c.status == 404) {
      EXPECT_NE(r.body.find("Not Found"), std::string::npos);
    }
  }
}

// The file "flag" in the workdir is written after the blog started and still appears on the next
// page, so it is read per request. Only its first 100 bytes are shown.
TEST(BlogRoutes, NoticeFileIsReadPerRequestAndCutAt100Bytes) {
  E2E_REQUIRE_DB();
  BlogServer blog;
  ASSERT_TRUE(blog.ok()) << blog.failure();
  // 11 + 89 = 100 bytes, so the marker after them starts at byte 101.
  std::string first100 = "NOTICE-HEAD" + std::string(89, 'n');
  ASSERT_EQ(first100.size(), 100u);
  WriteFile(blog.workdir() / "flag", first100 + "BEYOND-100" + std::string(140, 'z'));
  auto r = blog.Get("/");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find("NOTICE-HEAD"), std::string::npos);
  EXPECT_EQ(r.body.find("BEYOND-100"), std::string::npos);

  // An empty notice file must still leave the pages answering 200.
  WriteFile(blog.workdir() / "flag", "");
  EXPECT_EQ(blog.Get("/").status, 200);
  EXPECT_EQ(blog.Get("/login").status, 200);
}

}  // namespace
}  // namespace e2e
