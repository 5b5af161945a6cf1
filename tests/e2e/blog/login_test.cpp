// Login and logout: the four refusals, the cookies of a success, forged cookies, logout.
#include <gtest/gtest.h>

#include "tests/e2e/blog/blog_server.h"

namespace e2e {
namespace {

TEST(BlogLogin, RefusalsInOrder) {
  E2E_REQUIRE_DB();
  BlogServer blog;
  ASSERT_TRUE(blog.ok()) << blog.failure();
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string answer;
  };
  const Case cases[] = {
      {{}, "name is blank"},
      {{{"name", ""}, {"password", "x"}}, "name is blank"},
      {{{"name", "nobody"}}, "password is blank"},
      {{{"name", "nobody"}, {"password", "x"}}, "name is incorrect"},
      {{{"name", "Admin"}, {"password", kRootPass}}, "name is incorrect"},
      {{{"name", kRootName}, {"password", "wrong"}}, "password is incorrect"},
      {{{"name", kRootName}, {"password", RootPassDigest()}}, "password is incorrect"},
      {{{"name", std::string(100000, 'n')}, {"password", "x"}}, "name is incorrect"},
  };
  for (const auto& c : cases) {
    auto r = blog.PostForm("/login", c.fields);
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.answer);
    EXPECT_TRUE(r.All("set-cookie").empty());
  }
}

TEST(BlogLogin, SuccessSetsTwoProtectedCookiesThatOpenTheAdminArea) {
  E2E_REQUIRE_DB();
  BlogServer blog;
  ASSERT_TRUE(blog.ok()) << blog.failure();
  auto r = blog.PostForm("/login", {{"name", kRootName}, {"password", kRootPass}});
  ASSERT_EQ(r.body, "login success");
  auto cookies = r.All("set-cookie");
  ASSERT_EQ(cookies.size(), 2u);
  for (const auto& [name, value] : {std::pair{std::string("bb_name"), kRootName},
                                    std::pair{std::string("bb_password"), RootPassDigest()}}) {
    std::string c = r.SetCookie(name);
    SCOPED_TRACE(c);
    EXPECT_EQ(c.rfind(name + "=" + value + "; Expires=", 0), 0u);
    EXPECT_NE(c.find("; Max-Age=2592000; Path=/"), std::string::npos);
    EXPECT_NE(c.find("; HttpOnly"), std::string::npos);
    EXPECT_NE(c.find("; SameSite=Lax"), std::string::npos);
  }
  // The browser sends the cookies back.
  Headers cookie = {{"Cookie", "bb_name=" + kRootName + "; bb_password=" + RootPassDigest()}};
  EXPECT_EQ(blog.Get("/me", cookie).status, 200);
  // Logged in, the login page is still shown.
  EXPECT_EQ(blog.Get("/login", cookie).status, 200);
}

TEST(BlogLogin, ForgedOrTamperedCookiesAreVisitors) {
  E2E_REQUIRE_DB();
  BlogServer blog;
  ASSERT_TRUE(blog.ok()) << blog.failure();
  std::string digest = RootPassDigest();
  std::string flipped = digest;
  flipped[10] = flipped[10] == 'a' ? 'b' : 'a';
  std::string upper = digest;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string cookies[] = {
      "bb_name=" + kRootName,
      "bb_password=" + digest,
      "bb_name=" + kRootName + "; bb_password=",
      "bb_name=" + kRootName + "; bb_password=" + flipped,
      "bb_name=" + kRootName + "; bb_password=" + upper,
      "bb_name=" + kRootName + "; bb_password=" + digest.substr(0, 95),
      "bb_name=" + kRootName + "; bb_password=" + kRootPass,
      "bb_name=ADMIN; bb_password=" + digest,
      "bb_name=" + kRootName + "; bb_password=" + digest + "0",
  };
  for (const auto& c : cookies) {
    SCOPED_TRACE(c);
    auto r = blog.Get("/me", {{"Cookie", c}});
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.Header("location"), "/login");
  }
}

TEST(BlogLogin, LogoutExpiresBothCookiesWithoutHandingOutTheCredential) {
  E2E_REQUIRE_DB();
  BlogServer blog;
  ASSERT_TRUE(blog.ok()) << blog.failure();
  for (const Headers& h : {Headers{}, BlogServer::Admin()}) {
    auto r = blog.Get("/logout", h);
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.Header("location"), "/");
    auto cookies = r.All("set-cookie");
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_EQ(r.SetCookie("bb_name"), "bb_name=; Max-Age=0; Path=/;");
    EXPECT_EQ(r.SetCookie("bb_password"), "bb_password=; Max-Age=0; Path=/;");
    for (const auto& c : cookies) {
      EXPECT_EQ(c.find(RootPassDigest()), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace e2e
