// Response writer rules, the plain-text error, redirects, HTTP dates and the extension table.
#include <gtest/gtest.h>

#include "tavro/http/http_time.h"
#include "tavro/http/mime_types.h"
#include "tavro/http/recorder.h"
#include "tavro/http/responses.h"

namespace tavro::http {
namespace {

// A request with only a method and a target: no headers and no body.
Request Req(std::string method, std::string target) {
  Request r;
  r.Method = std::move(method);
  r.RequestURI = target;
  r.URL = *ParseRequestTarget(target);
  return r;
}

// The second WriteHeader is ignored. The type is sniffed from the body's leading "<html>", and 14
// is the length of "<html><body>hi".
TEST(ResponseWriterTest, FirstStatusWinsAndTypeIsSniffed) {
  ResponseRecorder w;
  w.WriteHeader(201);
  w.WriteHeader(500);
  (void)w.Write("<html><body>hi");
  w.Finish();
  EXPECT_EQ(w.Code(), 201);
  EXPECT_EQ(w.SentHeader().Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(w.SentHeader().Get("Content-Length"), "14");
}

TEST(ResponseWriterTest, AHandedOverBodyKeepsItsPlaceAndTheRules) {
  struct Case {
    bool head;
    const char* before;  // written first, copied
    const char* owned;   // then handed over
    const char* after;   // then copied again
    const char* body;
    const char* length;
  };
  // In the second row, 27 = 15 ("<!doctype html>") + 11 ("<p>page</p>") + 1 ("\n"). Bytes that
  // were handed over stay between the copied writes.
  const Case cases[] = {
      {false, "", "<p>page</p>", "", "<p>page</p>", "11"},
      {false, "<!doctype html>", "<p>page</p>", "\n", "<!doctype html><p>page</p>\n", "27"},
      {true, "", "<p>page</p>", "", "", "11"},  // HEAD: nothing sent, the length still told
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + "|" + c.owned + "|" + c.after);
    ResponseRecorder w(c.head);
    // Write and WriteOwned return an error value that is false when the bytes are accepted.
    EXPECT_FALSE(w.Write(c.before));
    EXPECT_FALSE(w.WriteOwned(std::string(c.owned)));
    EXPECT_FALSE(w.Write(c.after));
    w.Finish();
    EXPECT_EQ(w.Body, c.body);
    EXPECT_EQ(w.SentHeader().Get("Content-Length"), c.length);
    EXPECT_EQ(w.SentHeader().Get("Content-Type"), "text/html; charset=utf-8");
  }
  ResponseRecorder noContent;
  noContent.WriteHeader(204);
  EXPECT_TRUE(noContent.WriteOwned("text"));  // a status without a body refuses it
  noContent.Finish();
  EXPECT_EQ(noContent.Body, "");
}

// With nothing written, the code is 200 and the length is 0. No Content-Type is sent, because
// there is nothing to sniff.
TEST(ResponseWriterTest, EmptyAndBodylessStatuses) {
  ResponseRecorder empty;
  empty.Finish();
  EXPECT_EQ(empty.Code(), 200);
  EXPECT_EQ(empty.SentHeader().Get("Content-Length"), "0");
  EXPECT_FALSE(empty.SentHeader().Has("Content-Type"));

  ResponseRecorder notModified;
  // The handler's own Content-Type is dropped, because a 304 carries neither a type nor a length.
  notModified.Header().Set("Content-Type", "text/css");
  notModified.WriteHeader(304);
  EXPECT_TRUE(notModified.Write("x"));  // refused
  notModified.Finish();
  EXPECT_FALSE(notModified.SentHeader().Has("Content-Type"));
  EXPECT_FALSE(notModified.SentHeader().Has("Content-Length"));
  EXPECT_TRUE(notModified.Body.empty());
}

// Flush sends the head before the body's size is known, so no Content-Length can go out, and
// header changes made after it are lost.
TEST(ResponseWriterTest, FlushSendsHeadEarly) {
  ResponseRecorder w;
  (void)w.Write("part1");
  w.Flush();
  EXPECT_TRUE(w.Flushed());
  w.Header().Set("X-Late", "1");  // after the head went out: no effect
  (void)w.Write("part2");
  w.Finish();
  EXPECT_EQ(w.Body, "part1part2");
  EXPECT_FALSE(w.SentHeader().Has("X-Late"));
  EXPECT_FALSE(w.SentHeader().Has("Content-Length"));
}

TEST(ErrorResponseTest, PlainText) {
  ResponseRecorder w;
  // The handler's 99 is replaced by the real 19, the length of "Method Not Allowed\n".
  w.Header().Set("Content-Length", "99");
  ErrorResponse(w, "Method Not Allowed", 405);
  w.Finish();
  EXPECT_EQ(w.Code(), 405);
  EXPECT_EQ(w.Body, "Method Not Allowed\n");
  EXPECT_EQ(w.SentHeader().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.SentHeader().Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(w.SentHeader().Get("Content-Length"), "19");
}

// Relative targets are resolved against the request path's directory, then cleaned. For GET the
// body is a link with & escaped as &amp;. Location percent-encodes the two non-ASCII bytes, while
// the link keeps them raw. HEAD gets the HTML type without a body; POST gets neither.
TEST(RedirectTest, Table) {
  struct Case {
    std::string method, path, target;
    std::string location, body;
    bool htmlType;
  };
  const Case cases[] = {
      {"GET", "/a/b/c", "d", "/a/b/d", "<a href=\"/a/b/d\">Found</a>.\n\n", true},
      {"GET", "/a/b/", "../x/", "/a/x/", "<a href=\"/a/x/\">Found</a>.\n\n", true},
      {"GET", "/a/b", "./x?q=1&r=2", "/a/x?q=1&r=2", "<a href=\"/a/x?q=1&amp;r=2\">Found</a>.\n\n", true},
      {"GET", "/a", "/abs//path/../p", "/abs/p", "<a href=\"/abs/p\">Found</a>.\n\n", true},
      {"GET", "/a", "http://other.example/x", "http://other.example/x",
       "<a href=\"http://other.example/x\">Found</a>.\n\n", true},
      {"GET", "/a", "/caf\xC3\xA9", "/caf%C3%A9", "<a href=\"/caf\xC3\xA9\">Found</a>.\n\n", true},
      {"HEAD", "/a", "/b", "/b", "", true},
      {"POST", "/a", "/b", "/b", "", false},
  };
  for (const auto& c : cases) {
    // The recorder is told whether the request is HEAD, so it can drop the body.
    ResponseRecorder w(c.method == "HEAD");
    auto r = Req(c.method, c.path);
    Redirect(w, r, c.target, 302);
    w.Finish();
    EXPECT_EQ(w.Code(), 302);
    EXPECT_EQ(w.SentHeader().Get("Location"), c.location) << c.target;
    EXPECT_EQ(w.Body, c.body) << c.target;
    EXPECT_EQ(w.SentHeader().Get("Content-Type") == "text/html; charset=utf-8", c.htmlType) << c.method;
  }
}

TEST(CleanPathTest, Table) {
  // ".." above the root is dropped for rooted paths but kept for relative ones, as "a/../../b"
  // becomes "../b". Names such as ".a", "b.." and "..." are ordinary elements.
  const std::pair<std::string, std::string> cases[] = {
      {"", "."}, {"/", "/"}, {"//a//b/", "/a/b"}, {"/a/./b/../c", "/a/c"},
      {"/../../x", "/x"}, {"a/../../b", "../b"}, {"/static/../../etc/passwd", "/etc/passwd"},
      // already clean, or nearly: the short way must agree with the long one
      {"/a/b", "/a/b"}, {"a", "a"}, {"/.a/b../...", "/.a/b../..."}, {"/a/.", "/a"}, {"/a/..", "/"},
      {".", "."}, {"..", ".."}, {"a/", "a"}, {"/a//", "/a"}, {"./a", "a"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(HTTPTimeTest, FormatsAndParsesTheThreeForms) {
  // 784111777 seconds after the epoch is the instant the expected string names.
  auto t = Clock::from_time_t(784111777);
  EXPECT_EQ(FormatHTTPTime(t), "Sun, 06 Nov 1994 08:49:37 GMT");
  // Single digits are padded; the clock's first and last centuries come out whole.
  EXPECT_EQ(FormatHTTPTime(Clock::from_time_t(946684800)), "Sat, 01 Jan 2000 00:00:00 GMT");
  // A negative time_t, before 1970, must format as well.
  EXPECT_EQ(FormatHTTPTime(Clock::from_time_t(-8357194433)), "Wed, 04 Mar 1705 05:06:07 GMT");
  EXPECT_EQ(FormatHTTPTime(Clock::from_time_t(9214646399)), "Tue, 31 Dec 2261 23:59:59 GMT");
  // The three accepted forms: the fixed date, the two-digit-year form with a full weekday name,
  // and the asctime form. Each must give the same instant.
  for (const char* s : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"}) {
    auto p = ParseHTTPTime(s);
    ASSERT_TRUE(p) << s;
    EXPECT_EQ(*p, t) << s;
  }
  // Years the clock cannot hold stand at its ends, so conditional requests still compare right.
  auto ancient = ParseHTTPTime("Sun Sep 13 12:26:40 0020");
  ASSERT_TRUE(ancient);
  EXPECT_LT(*ancient, Clock::from_time_t(-5000000000));  // before 1812
  auto far = ParseHTTPTime("Fri, 31 Dec 9999 23:59:59 GMT");
  ASSERT_TRUE(far);
  EXPECT_GT(*far, Clock::from_time_t(9000000000));  // after 2255
  // An unreadable date and an unknown month name ("Foo") both give an empty result.
  EXPECT_FALSE(ParseHTTPTime("yesterday"));
  EXPECT_FALSE(ParseHTTPTime("Sun, 06 Foo 1994 08:49:37 GMT"));
  // 29 is the length of a fixed-form date such as "Sun, 06 Nov 1994 08:49:37 GMT".
  EXPECT_EQ(CurrentHTTPDate().size(), 29u);
}

// Extensions are matched without regard to case. "text/" types get "; charset=utf-8" added; other
// types do not. Registration is global, so the test uses extensions nothing else registers.
TEST(MimeTypesTest, BuiltinsAndRegistration) {
  EXPECT_EQ(TypeByExtension(".css"), "text/css; charset=utf-8");
  EXPECT_EQ(TypeByExtension(".PNG"), "image/png");
  EXPECT_EQ(TypeByExtension(".nothing-here"), "");
  AddExtensionType(".tavrotest", "text/x-tavro");
  EXPECT_EQ(TypeByExtension(".tavrotest"), "text/x-tavro; charset=utf-8");
  AddExtensionType(".tavrobin", "application/x-tavro");
  EXPECT_EQ(TypeByExtension(".TAVROBIN"), "application/x-tavro");
}

}  // namespace
}  // namespace tavro::http
