// Request data in log lines: control characters are written in a visible form, so a request
// cannot clear or recolour the operator's terminal.
#include "tavro/logs/escape.h"

#include <gtest/gtest.h>

#include "tavro/logs/access_log.h"

namespace {

using namespace std::chrono_literals;
namespace logs = tavro::logs;

TEST(EscapeControls, VisibleForms) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"/plain/path?q=1", "/plain/path?q=1"},
      {"/x\x1b[2Jy", "/x\\x1b[2Jy"},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {std::string("nul\0bel\a", 8), "nul\\x00bel\\x07"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x9b" "2J", "c1 \\u009b2J"},       // U+009B, the one-character CSI
      {"raw \x9b" "2J", "raw \\x9b2J"},           // not UTF-8
      {"overlong \xc0\x9b", "overlong \\xc0\\x9b"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"back\\x1b", "back\\\\x1b"},               // data cannot pass for an escape
      {"h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0", "h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0"},
  };
  for (const auto& c : cases) EXPECT_EQ(logs::EscapeControls(c.in), c.want) << c.in;
}

// Every line built from a request, with hostile text in each request field: the only control
// characters left are the line's own colours and its closing line break.
TEST(EscapeControls, EveryRequestLineIsClean) {
  const std::string hostile[] = {"x\x1b[2Jy", "x\x1b]0;title\ay", "x\x7f\x08y", "x\xc2\x9b" "31my", "x\ry"};
  auto controlsLeft = [](std::string text) {
    for (const char* colour : {"\x1b[0m", "\x1b[41m", "\x1b[42m", "\x1b[43m", "\x1b[44m"}) {
      for (std::size_t at; (at = text.find(colour)) != std::string::npos;) text.erase(at, std::string(colour).size());
    }
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::string found;
    for (std::size_t i = 0; i < text.size(); ++i) {
      auto c = static_cast<unsigned char>(text[i]);
      bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
                static_cast<unsigned char>(text[i + 1]) >= 0x80;
      if (c < 0x20 || c == 0x7F || c1) found += text.substr(i, 2) + " ";
    }
    return found;
  };
  for (const std::string& h : hostile) {
    EXPECT_EQ(controlsLeft(logs::FormatRequestLine(h, 200, 1ms, true, "GET", "/p" + h)), "") << h;
    EXPECT_EQ(controlsLeft(logs::FormatRequestLine("::1", 404, 1ms, false, "G" + h, "/")), "") << h;
    for (const char* format : {"APACHE_FORMAT", "JSON_FORMAT"}) {
      logs::AccessLogRecord r;
      r.RemoteAddr = h;
      r.RequestMethod = "GET";
      r.Request = "GET /q?" + h + " HTTP/1.1";
      r.ServerProtocol = "HTTP/1.1";
      r.Host = "host" + h;
      r.HTTPReferrer = "http://r/" + h;
      r.HTTPUserAgent = "agent " + h;
      r.RemoteUser = "user" + h;
      EXPECT_EQ(controlsLeft(logs::FormatAccessLog(r, format)), "") << format << " " << h;
    }
  }
  // The request line of "GET /x%1b%5b2Jy" shows the escape instead of clearing the screen.
  EXPECT_EQ(logs::FormatRequestLine("::1", 404, 0ns, false, "GET", "/x\x1b[2Jy"),
            "|            ::1|\x1b[43m 404 \x1b[0m|           0s| nomatch|\x1b[44m GET     "
            "\x1b[0m /x\\x1b[2Jy");
}

}  // namespace
