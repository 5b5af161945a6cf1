/*
 * Checks how one request is turned into text: the Apache-style line, the JSON line, and the
 * coloured request line with fixed-width columns. It also checks that AccessLog and RequestLog go
 * through the shared logger. Times are rendered in the zone set by SetZone, so each test sets the
 * zone before it formats anything. Record supplies one fixed request, and each case changes only
 * the field it is about.
 */
#include "tavro/logs/access_log.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tavro/logs/console.h"
#include "tavro/logs/log.h"
#include "test_util.h"

namespace {

using namespace logs_test;
using namespace std::chrono_literals;
namespace logs = tavro::logs;

// Baseline request at 13:05:09.042 UTC with a 1500µs elapsed time and an empty RemoteUser. Callers
// copy it and override single fields, so every expected string below starts from these values.
logs::AccessLogRecord Record() {
  logs::AccessLogRecord r;
  r.RemoteAddr = "10.0.0.1";
  r.RequestTime = Utc(2018, 3, 2, 13, 5, 9, 42);
  r.RequestMethod = "GET";
  r.Request = "GET /catalog/notes?p=2 HTTP/1.1";
  r.ServerProtocol = "HTTP/1.1";
  r.Host = "blog.local";
  r.Status = 200;
  r.BodyBytesSent = 0;
  r.ElapsedTime = 1500us;
  r.HTTPReferrer = "http://x/";
  r.HTTPUserAgent = "curl/8";
  r.RemoteUser = "";
  return r;
}

// The Apache stamp uses a twelve-hour hour with no AM/PM marker. 13:05 becomes 01:05, 00:30
// becomes 12:30, and noon stays 12. The 1500µs elapsed time prints as seconds with six decimals,
// giving 0.001500.
TEST(AccessLog, ApacheFormUsesTheTwelveHourClock) {
  SetZone("UTC0");
  struct Case {
    Clock::time_point t;
    const char* stamp;
  };
  const Case cases[] = {
      {Utc(2018, 3, 2, 13, 5, 9), "02/Mar/2018 01:05:09"},
      {Utc(2018, 3, 2, 0, 30, 0), "02/Mar/2018 12:30:00"},
      {Utc(2018, 12, 31, 12, 0, 1), "31/Dec/2018 12:00:01"},
      {Utc(2018, 1, 9, 9, 59, 59), "09/Jan/2018 09:59:59"},
  };
  for (const auto& c : cases) {
    auto r = Record();
    r.RequestTime = c.t;
    EXPECT_EQ(logs::FormatAccessLog(r, "APACHE_FORMAT"),
              std::string("10.0.0.1 - - [") + c.stamp +
                  "] \"GET /catalog/notes?p=2 HTTP/1.1 200 0\" 0.001500 http://x/ curl/8\n");
  }
}

// Only the exact text "APACHE_FORMAT" selects the Apache form. Every other format string gives
// JSON with the same fixed key order. Quotes in values are backslash-escaped, but <, > and & are
// left as they are. elapsed_time is in nanoseconds (1500µs gives 1500000). Under CST-8,
// 13:05:09.042 UTC prints as 21:05:09.042+08:00.
TEST(AccessLog, JsonFormKeepsKeyOrderAndLeavesHtmlCharacters) {
  SetZone("CST-8");
  auto r = Record();
  r.HTTPUserAgent = "<b>&\"x\"</b>";
  const std::string want =
      R"({"remote_addr":"10.0.0.1","request_time":"2018-03-02T21:05:09.042+08:00",)"
      R"("request_method":"GET","request":"GET /catalog/notes?p=2 HTTP/1.1",)"
      R"("server_protocol":"HTTP/1.1","host":"blog.local","status":200,"body_bytes_sent":0,)"
      R"("elapsed_time":1500000,"http_referrer":"http://x/",)"
      R"("http_user_agent":"<b>&\"x\"</b>","remote_user":""})"
      "\n";
  // The empty string and the lower-case spelling both fall through to JSON, as the exact-match
  // rule requires.
  for (const char* format : {"JSON_FORMAT", "", "apache_format", "anything"}) {
    EXPECT_EQ(logs::FormatAccessLog(r, format), want) << format;
  }
}

// The fraction of a second keeps only its significant digits. 500ms prints as .5, 1000ns as
// .000001, and a whole second prints no fraction at all. A zero offset prints as Z, and other
// offsets as ±hh:mm, including the half hour of IST-5:30.
TEST(AccessLog, JsonTimesAndOddText) {
  struct Case {
    const char* tz;
    Clock::time_point t;
    const char* time;
  };
  const Case cases[] = {
      {"UTC0", Utc(2018, 3, 2, 13, 5, 9), "2018-03-02T13:05:09Z"},
      {"UTC0", Utc(2018, 3, 2, 13, 5, 9, 0, 123456789), "2018-03-02T13:05:09.123456789Z"},
      {"UTC0", Utc(2018, 3, 2, 13, 5, 9, 500), "2018-03-02T13:05:09.5Z"},
      {"EST5", Utc(2018, 3, 2, 13, 5, 9, 0, 1000), "2018-03-02T08:05:09.000001-05:00"},
      {"IST-5:30", Utc(2018, 3, 2, 13, 5, 9), "2018-03-02T18:35:09+05:30"},
  };
  for (const auto& c : cases) {
    SetZone(c.tz);
    auto r = Record();
    r.RequestTime = c.t;
    std::string text = logs::FormatAccessLog(r, "JSON_FORMAT");
    EXPECT_NE(text.find(std::string("\"request_time\":\"") + c.time + "\""), std::string::npos)
        << text;
  }
  SetZone("UTC0");
  auto r = Record();
  r.HTTPUserAgent = "a\u2028b\xff";
  EXPECT_NE(logs::FormatAccessLog(r, "JSON_FORMAT").find(R"("http_user_agent":"a\u2028b�")"),
            std::string::npos);
}

// Both helpers log at debug level, so after SetLevel(LevelInfo) neither writes anything, and only
// the first two lines appear. The Apache text already ends in a line break, and the console adds
// its own after the colour reset, which leaves an empty line.
TEST(AccessLog, WrittenAtDebugLevelFollowedByAnEmptyLine) {
  SetZone("UTC0");
  // Resets the shared logger first, so outputs left by other tests cannot add lines to `out`.
  logs::Reset();
  // SetLogger returns an error value, which is false when it succeeds.
  ASSERT_FALSE(logs::SetLogger("console"));
  std::ostringstream out;
  dynamic_cast<logs::ConsoleWriter*>(logs::GetZelLogger().Output("console"))->SetOutput(&out);
  logs::GetZelLogger().SetClock([] { return Utc(2018, 3, 2, 13, 5, 10); });
  logs::AccessLog(Record(), "APACHE_FORMAT");
  logs::RequestLog("::1", 404, 850us, false, "GET", "/x");
  logs::SetLevel(logs::LevelInfo);
  logs::AccessLog(Record(), "APACHE_FORMAT");
  logs::RequestLog("::1", 404, 850us, false, "GET", "/x");
  logs::SetLevel(logs::LevelDebug);
  // Restores the real clock, the level and a fresh console output, so later tests do not inherit
  // this test's shared state.
  logs::GetZelLogger().SetClock({});
  logs::Reset();
  (void)logs::SetLogger("console");
  EXPECT_EQ(out.str(),
            "2018/03/02 13:05:10.000 \x1b[1;44m[D] 10.0.0.1 - - [02/Mar/2018 01:05:09] "
            "\"GET /catalog/notes?p=2 HTTP/1.1 200 0\" 0.001500 http://x/ curl/8\n\x1b[0m\n"
            "2018/03/02 13:05:10.000 \x1b[1;44m[D] |            ::1|\x1b[43m 404 \x1b[0m|"
            "        850µs| nomatch|\x1b[44m GET     \x1b[0m /x \x1b[0m\n");
}

// Status colours are 42 for 2xx, 47 for 3xx, 43 for 4xx and 41 for everything else, including 0
// and 199. Each upper-case method has its own colour, and an unknown or lower-case method gets 0.
// The columns are the address right-aligned in 15, the status in 3, the elapsed time right-aligned
// in 13, then match/nomatch in 8.
TEST(RequestLine, ColoursAndColumns) {
  struct Case {
    int status;
    const char* method;
    const char* statusColor;
    const char* methodColor;
  };
  const Case cases[] = {
      {200, "GET", "42", "44"},     {299, "POST", "42", "46"},   {301, "PUT", "47", "43"},
      {399, "DELETE", "47", "41"},  {400, "PATCH", "43", "42"},  {499, "HEAD", "43", "45"},
      {500, "OPTIONS", "41", "47"}, {199, "TRACE", "41", "0"},   {0, "get", "41", "0"},
  };
  for (const auto& c : cases) {
    std::string method = c.method;
    // The method is padded on the right to seven characters, matching the width of its column.
    method.resize(std::max<std::size_t>(method.size(), 7), ' ');
    std::string want = std::string("|      127.0.0.1|\x1b[") + c.statusColor + "m " +
                       tavro::Sprintf("%3d", c.status) + " \x1b[0m|   1.234567ms|   match|\x1b[" +
                       c.methodColor + "m " + method + " \x1b[0m /article/7";
    EXPECT_EQ(logs::FormatRequestLine("127.0.0.1", c.status, 1234567ns, true, c.method,
                                      "/article/7"),
              want);
  }
  // The optional seventh argument appends "r:" and that value after the path. 2500ms prints as
  // 2.5s.
  EXPECT_EQ(logs::FormatRequestLine("10.1.2.3", 302, 2500ms, true, "POST", "/login", "/login"),
            "|       10.1.2.3|\x1b[47m 302 \x1b[0m|         2.5s|   match|\x1b[46m POST    "
            "\x1b[0m /login   r:/login");
  EXPECT_EQ(logs::FormatRequestLine("1.1.1.1", 404, 0ns, false, "GET", "/"),
            "|        1.1.1.1|\x1b[43m 404 \x1b[0m|           0s| nomatch|\x1b[44m GET     "
            "\x1b[0m /  ");
}

}  // namespace
