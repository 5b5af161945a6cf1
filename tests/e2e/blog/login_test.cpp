// Login and logout: the four refusals, the cookies of a success, forged cookies, logout, and the
// wait imposed on a client that keeps guessing.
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
  // The cases follow the order of the checks: blank name, blank password, unknown name ("Admin"
  // differs only in case), then wrong password. The digest sent as a password is refused, and a
  // 100,000-character name gets the ordinary answer.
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
    // No refusal sets a cookie.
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
  // Exactly two cookies, one for the name and one for the digest.
  ASSERT_EQ(cookies.size(), 2u);
  for (const auto& [name, value] : {std::pair{std::string("bb_name"), kRootName},
                                    std::pair{std::string("bb_password"), RootPassDigest()}}) {
    std::string c = r.SetCookie(name);
    SCOPED_TRACE(c);
    // Each cookie starts with name=value and Expires. Max-Age 2592000 is 30 days in seconds.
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
  // Changes the character at index 10 to another hex digit, so the value differs from the digest
  // in one place only.
  flipped[10] = flipped[10] == 'a' ? 'b' : 'a';
  std::string upper = digest;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Each cookie misses a piece, empties the password, changes its case or length by one, sends the
  // plain password, or changes the name's case.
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
  // Logout answers the same with no cookies and with the admin's.
  for (const Headers& h : {Headers{}, BlogServer::Admin()}) {
    auto r = blog.Get("/logout", h);
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.Header("location"), "/");
    auto cookies = r.All("set-cookie");
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_EQ(r.SetCookie("bb_name"), "bb_name=; Max-Age=0; Path=/;");
    EXPECT_EQ(r.SetCookie("bb_password"), "bb_password=; Max-Age=0; Path=/;");
    // No expiring cookie carries the digest.
    for (const auto& c : cookies) {
      EXPECT_EQ(c.find(RootPassDigest()), std::string::npos);
    }
  }
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// Wrong guesses of either kind; blank fields are not guesses.
const Fields kWrongName = {{"name", "nobody"}, {"password", "x"}};
// A wrong password for the real name counts against the limit like an unknown name.
const Fields kWrongPassword = {{"name", kRootName}, {"password", "guess"}};
const Fields kRight = {{"name", kRootName}, {"password", kRootPass}};

// Retry-After must hold a whole number of seconds from 1 to 900, that is at most 15 minutes. A
// throttled answer sets no cookie.
void ExpectThrottled(const HttpResponse& r) {
  EXPECT_EQ(r.status, 429);
  EXPECT_NE(r.body.find("too many failed logins"), std::string::npos) << r.body;
  const std::string retry = r.Header("retry-after");
  ASSERT_FALSE(retry.empty());
  EXPECT_GT(std::stoi(retry), 0);
  EXPECT_LE(std::stoi(retry), 15 * 60);
  EXPECT_TRUE(r.All("set-cookie").empty());
}

TEST(BlogLogin, TenWrongGuessesMakeTheClientWait) {
  E2E_REQUIRE_DB();
  BlogServer blog;
  ASSERT_TRUE(blog.ok()) << blog.failure();
  // Blank fields do not count, whatever their number.
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(blog.PostForm("/login", {}).body, "name is blank");
    EXPECT_EQ(blog.PostForm("/login", {{"name", "nobody"}}).body, "password is blank");
  }
  // Ten wrong guesses alternate between the two kinds and all count toward one limit: even i sends
  // a wrong password, odd i an unknown name.
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    auto r = blog.PostForm("/login", i % 2 ? kWrongName : kWrongPassword);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, i % 2 ? "name is incorrect" : "password is incorrect");
  }
  // Now nothing is checked, not even the right password, and blanks wait too.
  ExpectThrottled(blog.PostForm("/login", kRight));
  ExpectThrottled(blog.PostForm("/login", kWrongPassword));
  ExpectThrottled(blog.PostForm("/login", {}));
  // Pages and a login already made are not affected.
  EXPECT_EQ(blog.Get("/login").status, 200);
  // The admin cookie still opens /me while the client waits: the wait applies to login attempts
  // only.
  EXPECT_EQ(blog.Get("/me", BlogServer::Admin()).status, 200);
}

TEST(BlogLogin, ASuccessClearsTheCount) {
  E2E_REQUIRE_DB();
  BlogServer blog;
  ASSERT_TRUE(blog.ok()) << blog.failure();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Nine wrong guesses stay one short of ten, and the success after them resets the count. Over
    // three rounds 27 guesses are made without any wait.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(blog.PostForm("/login", kWrongPassword).status, 200);
    EXPECT_EQ(blog.PostForm("/login", kRight).body, "login success");
  }
}

// Behind a reverse proxy the clients are told apart by X-Forwarded-For, and only when the
// proxy is trusted; a client cannot pose as another by adding entries of its own.
TEST(BlogLogin, ClientsBehindATrustedProxyWaitEachOnTheirOwn) {
  E2E_REQUIRE_DB();
  // Loopback is trusted, so the test client acts as the proxy.
  BlogServer blog("trusted_proxies = 127.0.0.1, ::1\n");
  ASSERT_TRUE(blog.ok()) << blog.failure();
  // Builds the single X-Forwarded-For header for one request.
  auto from = [](std::string forwarded) { return Headers{{"X-Forwarded-For", std::move(forwarded)}}; };
  for (int i = 0; i < 10; ++i) {
    // The guesser prepends a fresh address each time; the proxy appends the one it saw.
    EXPECT_EQ(blog.PostForm("/login", kWrongPassword, from("198.51.100." + std::to_string(i) + ", 203.0.113.7")).status,
              200);
  }
  ExpectThrottled(blog.PostForm("/login", kRight, from("203.0.113.7")));
  ExpectThrottled(blog.PostForm("/login", kRight, from("192.0.2.1, 203.0.113.7")));
  // Another client, and the proxy's own requests, are answered.
  EXPECT_EQ(blog.PostForm("/login", kRight, from("203.0.113.8")).body, "login success");
  // Without the header the request counts as the proxy's own, which has no failures.
  EXPECT_EQ(blog.PostForm("/login", kRight).body, "login success");
}

TEST(BlogLogin, WithoutTrustedProxiesForwardedAddressesAreIgnored) {
  E2E_REQUIRE_DB();
  BlogServer blog;
  ASSERT_TRUE(blog.ok()) << blog.failure();
  for (int i = 0; i < 10; ++i) {
    // With no trusted proxies the header is ignored, so all ten guesses count against the loopback
    // address.
    EXPECT_EQ(blog.PostForm("/login", kWrongName, {{"X-Forwarded-For", "203.0.113." + std::to_string(i)}}).status, 200);
  }
  ExpectThrottled(blog.PostForm("/login", kRight, {{"X-Forwarded-For", "203.0.113.200"}}));
  ExpectThrottled(blog.PostForm("/login", kRight));
}

TEST(BlogLogin, TrustedProxiesMustBeAddresses) {
  E2E_REQUIRE_DB();
  // A host name in trusted_proxies stops the server at startup, with an error naming both the key
  // and the value.
  BlogServer blog("trusted_proxies = 127.0.0.1, proxy.local\n");
  EXPECT_FALSE(blog.ok());
  EXPECT_NE(blog.failure().find("trusted_proxies"), std::string::npos) << blog.failure();
  EXPECT_NE(blog.failure().find("\"proxy.local\" is not an IP address"), std::string::npos) << blog.failure();
}

}  // namespace
}  // namespace e2e
