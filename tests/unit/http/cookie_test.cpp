// Lenient request cookie parsing.
#include <gtest/gtest.h>

#include "tavro/http/cookie.h"
#include "tavro/http/request.h"

namespace tavro::http {
namespace {

// Each case lists the Cookie header lines added in order and the name/value pairs expected back. A
// pair with a space in its name, or a quote or backslash inside its value, is dropped alone while
// its neighbours survive, and percent-escapes stay undecoded.
TEST(CookieTest, ParsesAsBrowsersSendThem) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::string>> want;
  };
  const Case cases[] = {
      {{"a=1; b=2"}, {{"a", "1"}, {"b", "2"}}},
      {{"  a=1 ;b=2;  "}, {{"a", "1"}, {"b", "2"}}},
      {{"a=\"quoted\""}, {{"a", "quoted"}}},
      {{"a="}, {{"a", ""}}},
      {{"flag"}, {{"flag", ""}}},
      {{"bad name=1; ok=2"}, {{"ok", "2"}}},
      {{"a=x\"y; b=ok"}, {{"b", "ok"}}},
      {{"a=back\\slash; c=has space"}, {{"c", "has space"}}},
      {{"a=1", "b=2"}, {{"a", "1"}, {"b", "2"}}},
      {{"JsStorage=%7B%22x%22%3A1%7D"}, {{"JsStorage", "%7B%22x%22%3A1%7D"}}},
      {{";;"}, {}},
  };
  for (const auto& c : cases) {
    Header h;
    // Adding several lines under one name checks that ReadCookies reads every Cookie value, not
    // only the first.
    for (const auto& l : c.lines) h.Add("Cookie", l);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& ck : ReadCookies(h)) got.emplace_back(ck.Name, ck.Value);
    // Every case has at least one line, so c.lines[0] exists to label the row.
    EXPECT_EQ(got, c.want) << c.lines[0];
  }
}

TEST(CookieTest, NamedLookup) {
  Request r;
  // The lowercase header name still reaches Cookie, because Header matches names without regard to
  // case.
  r.Header.Add("cookie", "bb_name=admin; bb_password=abc");
  EXPECT_EQ(r.Cookie("bb_password")->Value, "abc");
  auto missing = r.Cookie("none");
  // A missing name gives an error value rather than an empty cookie.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "http: named cookie not present");
}

TEST(HeaderTest, CaseInsensitiveMultiValued) {
  Header h;
  h.Add("x-thing", "1");
  h.Add("X-THING", "2");
  EXPECT_EQ(h.Get("X-Thing"), "1");
  EXPECT_EQ(h.Values("x-thing"), (std::vector<std::string>{"1", "2"}));
  // Fields keeps the canonical form of the first spelling added, so "x-thing" is stored as
  // "X-Thing".
  EXPECT_EQ(h.Fields()[0].first, "X-Thing");
  // Set replaces both stored values with the single new one.
  h.Set("x-thing", "3");
  EXPECT_EQ(h.Values("X-Thing"), (std::vector<std::string>{"3"}));
  h.Del("X-THING");
  EXPECT_FALSE(h.Has("x-thing"));
  const std::pair<std::string, std::string> keys[] = {
      {"content-TYPE", "Content-Type"}, {"bad key", "bad key"}, {"x--a-b9", "X--A-B9"},
      {"-a", "-A"}, {"1st-x", "1st-X"}, {"caf\xC3\xA9", "caf\xC3\xA9"}, {"a:b", "a:b"}, {"", ""},
  };
  // Letters at the start or after a hyphen become upper case and the rest lower case, so "x--a-b9"
  // becomes "X--A-B9". A key with a space, a colon or a non-ASCII byte comes back unchanged.
  for (const auto& [in, want] : keys) EXPECT_EQ(CanonicalHeaderKey(in), want) << in;
}

}  // namespace
}  // namespace tavro::http
