// Set-Cookie texts: the positional options and sanitising.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tavro/context/cookie.h"

namespace {

using tavro::context::CookieArg;

// 2009-11-10 23:00:00 UTC, a Tuesday.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1257894000));

// Tests building Set-Cookie texts from a name, a value and up to five positional options: max age,
// path, domain, secure and http-only. Each option is read by its position and its kind, and a
// value of an unexpected kind is ignored. cookie passes the fixed time kNow so the Expires dates
// are exact; CookieText uses the current time instead.
std::string cookie(std::string_view name, std::string_view value, std::vector<CookieArg> others) {
  std::string out;
  tavro::context::AppendCookie(out, name, value, others, kNow);
  return out;
}

struct CookieCase {
  std::string label;
  std::vector<CookieArg> others;
  std::string want;
};

TEST(Cookie, PositionalOptions) {
  const std::string exp10 = "; Expires=Tue, 10 Nov 2009 23:00:10 UTC; Max-Age=10";
  // Only a positive int or int64 age adds Expires and Max-Age (10 gives 23:00:10), a negative one
  // gives Max-Age=0, and zero adds nothing. Path is "/" when the list stops before it, but an
  // empty text, null or non-text path leaves it out. Secure is set by true, "yes" or 1; HttpOnly
  // only by the bool true.
  const std::vector<CookieCase> cases = {
      {"none", {}, "a=b; Path=/"},
      {"zero age, empty path", {0, ""}, "a=b"},
      {"negative age", {-1}, "a=b; Max-Age=0; Path=/"},
      {"int age", {10}, "a=b" + exp10 + "; Path=/"},
      {"int64 age", {std::int64_t{10}}, "a=b" + exp10 + "; Path=/"},
      {"unsigned age", {10u}, "a=b; Path=/"},
      {"narrow age", {std::int16_t{10}}, "a=b; Path=/"},
      {"text age", {"10"}, "a=b; Path=/"},
      {"float age", {10.0}, "a=b; Path=/"},
      {"all", {10, "/", "", "yes", true}, "a=b" + exp10 + "; Path=/; Secure; HttpOnly"},
      {"secure false", {10, "/", "", false, true}, "a=b" + exp10 + "; Path=/; HttpOnly"},
      {"path and domain", {0, "/x", "example.com"}, "a=b; Path=/x; Domain=example.com"},
      {"absent path", {0, nullptr}, "a=b"},
      {"non-text path", {0, 5}, "a=b"},
      {"non-text domain", {0, "/", 7}, "a=b; Path=/"},
      {"absent secure", {0, "/", nullptr, nullptr}, "a=b; Path=/"},
      {"numeric secure", {0, "/", "", 1}, "a=b; Path=/; Secure"},
      {"empty text secure", {0, "/", "", ""}, "a=b; Path=/"},
      {"text http-only", {0, "/", "", false, "true"}, "a=b; Path=/"},
      {"false http-only", {0, "/", "", true, false}, "a=b; Path=/; Secure"},
  };
  for (const auto& c : cases) EXPECT_EQ(cookie("a", "b", c.others), c.want) << c.label;
}

TEST(Cookie, BlogLoginCookie) {
  // 2592000 seconds are 30 days, so Expires falls on 10 Dec at the same hour.
  EXPECT_EQ(cookie("bb_name", "admin", {2592000, "/"}),
            "bb_name=admin; Expires=Thu, 10 Dec 2009 23:00:00 UTC; Max-Age=2592000; Path=/");
}

TEST(Cookie, HugeMaxAgeKeepsAWellFormedDate) {
  // The date stops at the last second of the year 9999 instead of overflowing, while Max-Age keeps
  // the full number.
  EXPECT_EQ(cookie("a", "b", {std::numeric_limits<std::int64_t>::max()}),
            "a=b; Expires=Fri, 31 Dec 9999 23:59:59 UTC; Max-Age=9223372036854775807; Path=/");
}

TEST(Cookie, SanitisesNameValuePathAndDomain) {
  // In the name, line breaks become '-'; in the value, path and domain, line breaks and ';' become
  // spaces.
  EXPECT_EQ(cookie("a\nb\r", "x;y\nz\r", {0, "/p;q\n", "ex\r.com;"}), "a-b-=x y z ; Path=/p q ; Domain=ex .com ");
  // Only line breaks and ';' change; other characters pass as they are.
  EXPECT_EQ(cookie("n;m", "v=\"w\" ,", {}), "n;m=v=\"w\" ,; Path=/");
}

TEST(Cookie, CurrentTimeVariant) {
  std::string text = tavro::context::CookieText("k", "v", {60, "/"});
  EXPECT_EQ(text.rfind("k=v; Expires=", 0), 0u) << text;
  EXPECT_NE(text.find(" UTC; Max-Age=60; Path=/"), std::string::npos) << text;
}

}  // namespace
