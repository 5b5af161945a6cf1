// Error responses: the built-in pages, exception's fallbacks, and every path of the recovery
// step (stop value, re-raise, table keys, crashes with log lines and the development page).
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavro/config.h"
#include "tavro/controller.h"
#include "tavro/error.h"
#include "tavro/logs/log.h"
#include "tavro/logs/logger.h"
#include "tests/support/request_fixture.h"

namespace {

using tavro::BConfig;
using tavro::testing::MakeRequest;

// Keeps the messages written through the shared logger.
struct Captured {
  // A mutex guards the lines because WriteMsg appends to them and the test reads them through
  // logLines.
  std::mutex mu;
  std::vector<std::string> lines;
};
// A function-local static, so every logger the registry creates from the factory appends to one
// shared store.
Captured& captured() {
  static Captured c;
  return c;
}

// Keeps only the message text; the time and level are ignored, and Init, Flush and Destroy do
// nothing.
class CaptureLogger : public tavro::logs::Logger {
 public:
  tavro::Error Init(std::string_view) override { return {}; }
  tavro::Error WriteMsg(std::chrono::system_clock::time_point, std::string_view msg, int) override {
    std::lock_guard lock(captured().mu);
    captured().lines.emplace_back(msg);
    return {};
  }
  void Destroy() override {}
  void Flush() override {}
};

struct Fixture {
  tavro::http::Request req;
  tavro::http::ResponseRecorder rec;
  tavro::context::Context ctx;
  explicit Fixture(tavro::http::Request r) : req(std::move(r)) { ctx.Reset(rec, req); }
  // Runs a handler the way the dispatch does: any failure goes to the recovery step.
  template <class F>
  void run(F handler) {
    try {
      handler();
    } catch (...) {
      tavro::recoverPanic(ctx);
    }
    rec.Finish();
  }
};

class ErrorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The factory is registered once per suite; SetUp installs the logger for each test and
    // TearDown removes it again.
    tavro::logs::Register("capture", [] { return std::make_unique<CaptureLogger>(); });
  }
  void SetUp() override {
    saved_ = BConfig;
    tavro::ErrorMaps.clear();
    (void)tavro::registerDefaultErrorHandler();
    (void)tavro::logs::SetLogger("capture");
    std::lock_guard lock(captured().mu);
    captured().lines.clear();
  }
  void TearDown() override {
    (void)tavro::logs::DelLogger("capture");
    BConfig = saved_;
  }
  std::vector<std::string> logLines() {
    std::lock_guard lock(captured().mu);
    return captured().lines;
  }
  tavro::Config saved_;
};

// Each of the twelve default pages is HTML with its title in both <title> and <h1>, a Go Home link
// and the status as its code. Each table entry's method field equals its key.
TEST_F(ErrorTest, BuiltinPages) {
  struct Case {
    std::string code;
    std::string title;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"401", "Unauthorized", "<br>The page you have requested can't be authorized."},
      {"402", "Payment Required", "<br>The page you have requested Payment Required."},
      {"403", "Forbidden", "You need to log in</ul>"},
      {"404", "Not Found",
       "<br>The page you have requested has flown the coop.<br>Perhaps you are here because:<br><br><ul><br>The "
       "page has moved<br>The page no longer exists<br>You were looking for your puppy and got lost<br>You like "
       "404 pages</ul>"},
      {"405", "Method Not Allowed", "containing a list of valid methods for the requested resource.</ul>"},
      {"417", "Expectation Failed", "expected XSRF not found</ul>"},
      {"422", "Unprocessable Entity", "'_xsrf' argument missing from POST</ul>"},
      {"500", "Internal Server Error", "<br>The page you have requested is down right now.<br><br><ul><br>Please"},
      {"501", "Not Implemented", "<br>The page you have requested is Not Implemented."},
      {"502", "Bad Gateway", "received an invalid response from the upstream server"},
      {"503", "Service Unavailable", "<br><br>The page is overloaded<br>Please try again later.</ul>"},
      {"504", "Gateway Timeout", "did not receive a timely response from the upstream server specified by the URI."},
  };
  EXPECT_EQ(tavro::ErrorMaps.size(), cases.size());
  for (const auto& c : cases) {
    Fixture f(MakeRequest("GET", "/nowhere"));
    tavro::exception(c.code, f.ctx);
    f.rec.Finish();
    EXPECT_EQ(f.rec.Code(), std::stoi(c.code));
    EXPECT_EQ(f.rec.SentHeader().Get("Content-Type"), "text/html; charset=utf-8") << c.code;
    const std::string& body = f.rec.Body;
    EXPECT_NE(body.find("<title>" + c.title + "</title>"), std::string::npos) << c.code;
    EXPECT_NE(body.find("<h1>" + c.title + "</h1>"), std::string::npos) << c.code;
    EXPECT_NE(body.find(c.content), std::string::npos) << c.code;
    EXPECT_NE(body.find("<a href=\"/\" title=\"Home\" class=\"button\">Go Home</a>"), std::string::npos);
    EXPECT_NE(body.find("Powered by tavro 1.9.2"), std::string::npos);
    EXPECT_EQ(tavro::ErrorMaps.at(c.code).method, c.code);
  }
}

// A custom 404 registered before the defaults survives them. The defaults fill the other eleven
// codes, so the table still has twelve entries.
TEST_F(ErrorTest, DefaultsDoNotReplaceCustomPages) {
  tavro::ErrorMaps.clear();
  tavro::ErrorHandler("404", [](tavro::http::ResponseWriter& w, tavro::http::Request&) { (void)w.Write("mine"); });
  (void)tavro::registerDefaultErrorHandler();
  Fixture f(MakeRequest("GET", "/"));
  tavro::exception("404", f.ctx);
  f.rec.Finish();
  EXPECT_EQ(f.rec.Code(), 404);
  EXPECT_EQ(f.rec.Body, "mine");
  EXPECT_EQ(tavro::ErrorMaps.size(), 12u);
}

// An unknown code falls back to the 503 page, and once 503 is erased, to the 500 page.
TEST_F(ErrorTest, ExceptionFallsBackTo503Then500) {
  Fixture f(MakeRequest("GET", "/"));
  tavro::exception("no-such-code", f.ctx);
  f.rec.Finish();
  EXPECT_EQ(f.rec.Code(), 503);
  EXPECT_NE(f.rec.Body.find("<h1>Service Unavailable</h1>"), std::string::npos);

  tavro::ErrorMaps.erase("503");
  Fixture g(MakeRequest("GET", "/"));
  tavro::exception("no-such-code", g.ctx);
  g.rec.Finish();
  EXPECT_EQ(g.rec.Code(), 500);
  EXPECT_NE(g.rec.Body.find("<h1>Internal Server Error</h1>"), std::string::npos);

  // A status already sent stays.
  Fixture h(MakeRequest("GET", "/"));
  h.ctx.ResponseWriter.WriteHeader(302);
  // The 404 page body is written, but the 302 committed earlier stays the status.
  tavro::exception("404", h.ctx);
  h.rec.Finish();
  EXPECT_EQ(h.rec.Code(), 302);
}

TEST_F(ErrorTest, StopValueKeepsTheResponseAndLogsNothing) {
  Fixture f(MakeRequest("GET", "/"));
  f.run([&] {
    f.ctx.WriteString("written");
    // The stop value makes the recovery step keep the response as written and log nothing.
    throw tavro::ErrAbort;
  });
  EXPECT_EQ(f.rec.Code(), 200);
  EXPECT_EQ(f.rec.Body, "written");
  EXPECT_TRUE(logLines().empty());
}

// With RecoverPanic off, recoverPanic raises the caught exception again and writes nothing. Called
// outside any catch block with recovery on, it also does nothing.
TEST_F(ErrorTest, RecoverPanicOffRaisesAgain) {
  BConfig.RecoverPanic = false;
  Fixture f(MakeRequest("GET", "/"));
  EXPECT_THROW(
      {
        try {
          throw std::runtime_error("boom");
        } catch (...) {
          tavro::recoverPanic(f.ctx);
        }
      },
      std::runtime_error);
  EXPECT_FALSE(f.ctx.ResponseWriter.Started);

  // Outside a failure the step does nothing.
  BConfig.RecoverPanic = true;
  tavro::recoverPanic(f.ctx);
  EXPECT_FALSE(f.ctx.ResponseWriter.Started);
}

TEST_F(ErrorTest, TableKeysAnswerWithThePage) {
  tavro::Controller c;
  Fixture f(MakeRequest("GET", "/article/x"));
  c.Init(&f.ctx, "MainController", "Get", &c);
  // Abort raises a Panic carrying the key "404", and the recovery step answers with that page
  // without logging a crash.
  f.run([&] { c.Abort("404"); });
  EXPECT_EQ(f.rec.Code(), 404);
  EXPECT_NE(f.rec.Body.find("has flown the coop"), std::string::npos);
  EXPECT_TRUE(logLines().empty());

  // A thrown error value counts by its text too.
  Fixture g(MakeRequest("GET", "/"));
  // A thrown Error whose message is a table key gets that key's page, the same way a Panic does.
  g.run([] { throw tavro::Error("403"); });
  EXPECT_EQ(g.rec.Code(), 403);
  EXPECT_NE(g.rec.Body.find("<h1>Forbidden</h1>"), std::string::npos);
}

// Kept out of line so its own frame appears in the captured stack; the markup in the message
// checks HTML escaping.
[[gnu::noinline]] void crashingHandler() { throw std::logic_error("boom <b>"); }

TEST_F(ErrorTest, CrashInDevShowsTheDevelopmentPage) {
  BConfig.RunMode = "dev";
  BConfig.AppName = "blog";
  auto req = MakeRequest("POST", "/a/b?x=<1>", {{"X-Forwarded-For", "1.2.3.4:5"}});
  Fixture f(std::move(req));
  f.run([] { crashingHandler(); });
  EXPECT_EQ(f.rec.Code(), 500);
  const std::string& body = f.rec.Body;
  EXPECT_NE(body.find("<title>tavro application error</title>"), std::string::npos);
  EXPECT_NE(body.find("<h2>blog:boom &lt;b&gt;</h2>"), std::string::npos) << body;
  EXPECT_NE(body.find("Request Method: </td><td>POST</td>"), std::string::npos);
  EXPECT_NE(body.find("Request URL: </td><td>/a/b?x=&lt;1&gt;</td>"), std::string::npos) << body;
  EXPECT_NE(body.find("RemoteAddr: </td><td>1.2.3.4</td>"), std::string::npos);
  EXPECT_NE(body.find("<h3>Stack</h3>"), std::string::npos);
  EXPECT_NE(body.find("tavro 1.9.2 (tavro framework)"), std::string::npos);

  // The first log line names the URL and the second the error text. Stack frame lines start at the
  // third line, which carries the [C] marker.
  auto lines = logLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_NE(lines[0].find("the request url is  /a/b"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("Handler crashed with error boom <b>"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("[C]"), std::string::npos) << lines[2];
  // Frames are source positions; the test's own frames are among them.
  bool sawTest = false;
  for (std::size_t i = 2; i < lines.size(); ++i) sawTest |= lines[i].find("error_test.cpp:") != std::string::npos;
  EXPECT_TRUE(sawTest);
}

// The crash lines name the request's path and the failure's text, both of which a client can
// choose: their control characters are written in a visible form.
TEST_F(ErrorTest, CrashLinesEscapeRequestData) {
  BConfig.RunMode = "prod";
  // %1b decodes to a raw escape byte in the path, and that byte must appear in the log only as the
  // visible text \x1b.
  Fixture f(MakeRequest("GET", "/x%1b%5b2Jy"));
  std::string path = f.ctx.Input.URL();
  f.run([&] { throw std::runtime_error("no article " + path); });
  auto lines = logLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[0].find("the request url is  /x\\x1b[2Jy"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("Handler crashed with error no article /x\\x1b[2Jy"), std::string::npos) << lines[1];
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(lines[i].find('\x1b'), std::string::npos) << lines[i];
}

TEST_F(ErrorTest, PanicCarriesTheStackOfItsRaise) {
  BConfig.RunMode = "dev";
  // The page keeps the pending 404 status, and its heading shows the configured AppName before the
  // key.
  BConfig.EnableErrorsShow = false;  // so the table key "404" is a crash
  tavro::Controller c;
  Fixture f(MakeRequest("GET", "/"));
  c.Init(&f.ctx, "MainController", "Get", &c);
  f.run([&] { c.Abort("404"); });
  // The development page keeps the pending status.
  EXPECT_EQ(f.rec.Code(), 404);
  EXPECT_NE(f.rec.Body.find("<h2>tavro:404</h2>"), std::string::npos);
  // The raising frame inside the controller base is reported.
  EXPECT_NE(f.rec.Body.find("controller.cpp:"), std::string::npos);
}

// A POST without _xsrf fails the check, and in dev the recovery step answers with the 403 page.
// The page is HTML-escaped, so its apostrophes appear as &#39;.
TEST_F(ErrorTest, XSRFFailureInDevAnswers403Page) {
  BConfig.RunMode = "dev";
  Fixture f(MakeRequest("POST", "/"));
  f.run([&] {
    (void)f.ctx.XSRFToken("k", 0);
    f.ctx.CheckXSRFCookie();
  });
  EXPECT_EQ(f.rec.Code(), 403);
  EXPECT_NE(f.rec.Body.find("&#39;_xsrf&#39; argument missing from POST"), std::string::npos) << f.rec.Body;
}

// Outside dev, or in dev with error rendering off, a crash answers 500 with an empty body. A
// thrown value that is not an exception is logged as "unknown failure", and the lines are cleared
// between cases so each case checks only its own lines.
TEST_F(ErrorTest, CrashOutsideDevAnswers500WithoutBody) {
  struct Case {
    std::string mode;
    bool render;
  };
  for (const Case& c : {Case{"prod", true}, Case{"test", true}, Case{"dev", false}}) {
    BConfig.RunMode = c.mode;
    BConfig.EnableErrorsRender = c.render;
    Fixture f(MakeRequest("GET", "/"));
    f.run([] { throw 42; });
    EXPECT_EQ(f.rec.Code(), 500) << c.mode;
    EXPECT_EQ(f.rec.Body, "") << c.mode;
    auto lines = logLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[1].find("Handler crashed with error unknown failure"), std::string::npos) << lines[1];
    std::lock_guard lock(captured().mu);
    captured().lines.clear();
  }
}

}  // namespace
