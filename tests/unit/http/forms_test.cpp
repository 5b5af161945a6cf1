// URL-encoded forms, query decoding and the order of body and query values.
#include <gtest/gtest.h>

#include "tavro/http/request.h"
#include "tavro/http/values.h"

namespace tavro::http {
namespace {

// MakeRequest fills only what form parsing reads: the method, the target parsed into URL, an
// optional Content-Type and the raw body.
Request MakeRequest(std::string method, std::string target, std::string contentType, std::string body) {
  Request r;
  r.Method = std::move(method);
  r.RequestURI = target;
  r.URL = *ParseRequestTarget(target);
  if (!contentType.empty()) r.Header.Set("Content-Type", contentType);
  r.Body = std::move(body);
  return r;
}

// A bad pair is skipped while later pairs still decode, so "x=%zz&a=1" still yields a=1 and the
// error is reported too. A semicolon counts as an error, not as a separator.
TEST(QueryTest, DecodesPairsAndReportsBadOnes) {
  struct Case {
    std::string query;
    std::string key;
    std::vector<std::string> want;
    std::string err;
  };
  const Case cases[] = {
      {"a=1&b=2", "a", {"1"}, ""},
      {"a=1&a=2&a=", "a", {"1", "2", ""}, ""},
      {"a+b=c+d%21", "a b", {"c d!"}, ""},
      {"flag", "flag", {""}, ""},
      {"&&a=1&&", "a", {"1"}, ""},
      {"x=%zz&a=1", "a", {"1"}, "invalid URL escape \"%zz\""},
      {"x=%4&a=1", "x", {}, "invalid URL escape \"%4\""},
      {"a=1;b=2&c=3", "c", {"3"}, "invalid semicolon separator in query"},
      {"%E4%BD%A0=%E5%A5%BD", "\xE4\xBD\xA0", {"\xE5\xA5\xBD"}, ""},
  };
  for (const auto& c : cases) {
    Values v;
    Error err = ParseQueryInto(c.query, v);
    // All returns every value in order of appearance, and an empty list for an absent key.
    EXPECT_EQ(v.All(c.key), c.want) << c.query;
    // An empty message means no error.
    EXPECT_EQ(err.message(), c.err) << c.query;
  }
}

TEST(QueryTest, EscapeRoundTrips) {
  // QueryEscape turns a space into + and escapes /, & and = along with non-ASCII bytes, while
  // PathEscape writes a space as %20.
  EXPECT_EQ(QueryEscape("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(PathEscape("a b"), "a%20b");
  // The + that QueryEscape gives a literal plus must come back as + and not as a space.
  EXPECT_EQ(*QueryUnescape(QueryEscape("x y+z%")), "x y+z%");
  // PathUnescape leaves + as it is; only %20 becomes a space.
  EXPECT_EQ(*PathUnescape("a+b%20c"), "a+b c");
}

TEST(FormTest, BodyValuesComeBeforeQueryValues) {
  auto r = MakeRequest("POST", "/p?k=query&q=1", "application/x-www-form-urlencoded", "k=body&b=2");
  EXPECT_FALSE(r.ParseForm());
  // Form lists body values before query values for the same key, so FormValue, which takes the
  // first, returns the body's.
  EXPECT_EQ(r.Form.All("k"), (std::vector<std::string>{"body", "query"}));
  EXPECT_EQ(r.PostForm.All("k"), (std::vector<std::string>{"body"}));
  EXPECT_EQ(r.FormValue("k"), "body");
  EXPECT_EQ(r.FormValue("q"), "1");
  // PostForm holds body values only, so a key found only in the query is empty there.
  EXPECT_EQ(r.PostFormValue("q"), "");
}

TEST(FormTest, BodyIsParsedOnlyForBodyMethodsAndFormType) {
  struct Case {
    std::string method, contentType;
    bool bodyParsed;
  };
  // The body is parsed only for POST, PUT and PATCH with the URL-encoded form type, which is
  // matched case-insensitively and with parameters ignored.
  const Case cases[] = {
      {"POST", "application/x-www-form-urlencoded", true},
      {"PUT", "application/x-www-form-urlencoded; charset=UTF-8", true},
      {"PATCH", "Application/X-WWW-Form-Urlencoded", true},
      {"DELETE", "application/x-www-form-urlencoded", false},
      {"GET", "application/x-www-form-urlencoded", false},
      {"POST", "", false},
      {"POST", "text/plain", false},
  };
  for (const auto& c : cases) {
    auto r = MakeRequest(c.method, "/?q=1", c.contentType, "b=2");
    (void)r.ParseForm();
    // Query values are read in every case, whether the body was parsed or not.
    EXPECT_EQ(r.Form.Get("b") == "2", c.bodyParsed) << c.method << " " << c.contentType;
    EXPECT_EQ(r.Form.Get("q"), "1");
  }
}

TEST(FormTest, OversizedBodyIsRefusedButQueryStillParsed) {
  auto r = MakeRequest("POST", "/?q=1", "application/x-www-form-urlencoded", "b=" + std::string(100, 'x'));
  // A body of 102 bytes meets a limit of 50.
  r.MaxFormSize = 50;
  EXPECT_EQ(r.ParseForm().message(), "http: POST too large");
  EXPECT_EQ(r.Form.Get("q"), "1");
  // The refused body adds nothing, but the query values are kept.
  EXPECT_FALSE(r.Form.Has("b"));
}

TEST(RequestTargetTest, ParsesLenientlyAndKeepsTheRawForm) {
  struct Case {
    std::string target, path, query;
  };
  // Path escapes are decoded. Query bytes that may not appear raw, such as braces, brackets and a
  // stray %, are re-escaped in the encoded query. An absolute-form target keeps only its path and
  // query, "*" is its own path, and + in a path stays literal.
  const Case cases[] = {
      {"/a%20b/c?x=1&y=%zz", "/a b/c", "x=1&y=%25zz"},
      {"/p|q^r?a={b}", "/p|q^r", "a=%7Bb%7D"},
      {"/caf\xC3\xA9", "/caf\xC3\xA9", ""},
      {"/?ids[]=7&m[a]=1", "/", "ids%5B%5D=7&m%5Ba%5D=1"},
      {"http://example.com/x?y=1", "/x", "y=1"},
      {"*", "*", ""},
      {"/plain/a+b.txt?q", "/plain/a+b.txt", "q"},
  };
  for (const auto& c : cases) {
    auto u = ParseRequestTarget(c.target);
    ASSERT_TRUE(u) << c.target;
    EXPECT_EQ(std::string(u->path()), c.path) << c.target;
    EXPECT_EQ(std::string(u->encoded_query()), c.query) << c.target;
    Request r;
    r.URL = *u;
    EXPECT_EQ(r.Path(), c.path) << c.target;
  }
  // An empty target fails to parse.
  EXPECT_FALSE(ParseRequestTarget(""));
}

}  // namespace
}  // namespace tavro::http
