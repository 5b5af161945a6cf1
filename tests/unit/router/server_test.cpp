// Start-up and serving through real listeners on loopback: App::Run, Run's address rules, the
// start hooks, and the dispatch and static files as a client sees them.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "log_capture.h"
#include "tavro/app.h"
#include "tavro/config.h"
#include "tavro/context/acceptencoder.h"
#include "tavro/error.h"
#include "tavro/hooks.h"
#include "tavro/http/mime_types.h"
#include "tavro/http/recorder.h"
#include "tavro/staticfile.h"
#include "tavro/tavro.h"
#include "test_controllers.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/http/test_client.h"

namespace {

using namespace app::controllers;
using tavro::http::testing::RawClient;
using tavro::http::testing::RawResponse;

void ResetSettings() {
  tavro::BConfig = tavro::Config();
  tavro::BConfig.Listen.EnableAdmin = false;
  tavro::BConfig.Listen.HTTPAddr = "127.0.0.1:0";
  tavro::BConfig.Listen.HTTPPort = 0;
}

// Runs an application's App::Run in a thread of its own and stops it at the end.
class Running {
 public:
  // The thread starts in the initializer list and uses app_ and returned_ at once. This works
  // because both are declared before thread_ and are therefore constructed first. mws is copied
  // into the lambda, so the caller's vector may go away.
  explicit Running(std::shared_ptr<tavro::App> app, std::vector<tavro::MiddleWare> mws = {})
      : app_(std::move(app)), thread_([this, mws] {
          app_->Run(mws);
          // Set only after Run returns, so a test can see whether Run ended.
          returned_ = true;
        }) {}
  // Stop must come first: Run keeps serving until the app is stopped, so joining first would wait
  // forever.
  ~Running() {
    app_->Stop();
    thread_.join();
  }
  // The bound HTTP port, waiting up to 5 s for the listener.
  int Port() const {
    // Polls every 10 ms, up to 500 times. BoundHTTPPort stays 0 until the listener is bound, and 0
    // is also returned if it never binds, which callers check with ASSERT_NE.
    for (int i = 0; i < 500 && app_->BoundHTTPPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return app_->BoundHTTPPort();
  }
  bool Returned() const { return returned_; }

 private:
  std::shared_ptr<tavro::App> app_;
  std::atomic<bool> returned_{false};
  std::thread thread_;
};

// Opens a new connection for each request. Each header in extraHeaders must end with CRLF, because
// the blank line that ends the head is appended after them.
std::optional<RawResponse> Get(int port, const std::string& target, const std::string& extraHeaders = "") {
  RawClient c(port);
  return c.Roundtrip("GET " + target + " HTTP/1.1\r\nHost: t\r\n" + extraHeaders + "\r\n");
}

// The temporary directory's static folder is mapped at /static. The 404 page checked below comes
// from the default error handlers registered here. Clearing the static file cache keeps files
// cached by another test from being served.
class Serving : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    tavro::BConfig.WebConfig.StaticDir = {{"/static", dir / "static"}};
    ASSERT_FALSE(tavro::registerMime());
    ASSERT_FALSE(tavro::registerDefaultErrorHandler());
    tavro::resetStaticFileCache();
    Trace().clear();
    app = tavro::NewApp();
    app->Server.Threads = 4;
    app->Handlers->Add("/", std::make_shared<MainController>());
    app->Handlers->Add("/article/:ident", std::make_shared<MainController>(), "get:Read");
    app->Handlers->Add("/abort", std::make_shared<AbortController>(), "get:Go");
  }
  void TearDown() override {
    ResetSettings();
    tavro::resetStaticFileCache();
  }
  tavro::testing::TempDir dir;
  std::shared_ptr<tavro::App> app;
};

// All four requests share one connection, which shows that keep-alive survives a 404 page and a
// 405. The unknown method BREW gets a plain-text 405, not an HTML page. For how=400 the abort
// route answers with status 400 and body "400".
TEST_F(Serving, ControllersErrorPagesAndKeepAlive) {
  Running run(app);
  int port = run.Port();
  ASSERT_NE(port, 0);
  RawClient c(port);
  auto a = c.Roundtrip("GET /article/abc HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->body, "read abc");
  EXPECT_EQ(a->header.Get("Server"), "tavroServer:1.9.2");
  // The same connection, kept alive: a 404 page, then a plain 405.
  auto nf = c.Roundtrip("GET /nowhere HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(nf);
  EXPECT_EQ(nf->status, 404);
  EXPECT_EQ(nf->header.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(nf->body.find("<title>Not Found</title>"), std::string::npos);
  auto brew = c.Roundtrip("BREW / HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(brew);
  EXPECT_EQ(brew->status, 405);
  EXPECT_EQ(brew->body, "Method Not Allowed\n");
  auto abort = c.Roundtrip("GET /abort?how=400 HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(abort);
  EXPECT_EQ(abort->status, 400);
  EXPECT_EQ(abort->body, "400");
}

// With RecoverPanic off, a crash in a handler drops the connection without a response, so Read
// fails. A new connection to the same server is still served.
TEST_F(Serving, CrashWithoutRecoveryClosesTheConnection) {
  tavro::BConfig.RecoverPanic = false;
  Running run(app);
  RawClient c(run.Port());
  ASSERT_TRUE(c.Send("GET /abort?how=crash HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_FALSE(c.Read());
  // The server itself goes on.
  auto a = Get(run.Port(), "/article/x");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "read x");
}

// The padding makes the file large enough for gzip to come out smaller. The Last-Modified value
// from the first answer is sent back as If-Modified-Since to get 304.
TEST_F(Serving, StaticFilesOverTheWire) {
  std::string css = "body { color: red; }\n" + std::string(1400, ' ');
  dir.Write("static/site.css", css);
  dir.Write("secret.txt", "outside the static root");
  tavro::BConfig.EnableGzip = true;
  tavro::context::InitGzip(-1, -1, {"GET"});
  Running run(app);
  int port = run.Port();
  auto a = Get(port, "/static/site.css");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->body, css);
  std::string lm(a->header.Get("Last-Modified"));
  auto notModified = Get(port, "/static/site.css", "If-Modified-Since: " + lm + "\r\n");
  ASSERT_TRUE(notModified);
  EXPECT_EQ(notModified->status, 304);
  auto range = Get(port, "/static/site.css", "Range: bytes=5-9\r\n");
  ASSERT_TRUE(range);
  EXPECT_EQ(range->status, 206);
  EXPECT_EQ(range->body, css.substr(5, 5));
  auto gz = Get(port, "/static/site.css", "Accept-Encoding: gzip\r\n");
  ASSERT_TRUE(gz);
  EXPECT_EQ(gz->header.Get("Content-Encoding"), "gzip");
  EXPECT_LT(gz->body.size(), css.size());

  // After the file is rewritten the next request returns the new content, so the static cache does
  // not keep serving the old bytes.
  dir.Write("static/site.css", "new content");
  auto fresh = Get(port, "/static/site.css");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->body, "new content");

  // Raw targets that try to climb out of the static directory.
  for (const char* target : {"/static/../secret.txt", "/static/%2e%2e/secret.txt", "/static/..%2Fsecret.txt",
                             "/static/../../../../etc/passwd"}) {
    auto out = Get(port, target);
    ASSERT_TRUE(out) << target;
    EXPECT_EQ(out->status, 404) << target;
    EXPECT_EQ(out->body.find("outside the static root"), std::string::npos) << target;
    EXPECT_EQ(out->body.find("root:"), std::string::npos) << target;
  }
}

// The first middleware in the list is the outermost wrapper: a enters, then b, the handler runs,
// then b and a leave. The null entry is passed over. mu guards order because the wrappers run on a
// server thread.
TEST_F(Serving, MiddlewaresWrapFirstOutermost) {
  std::vector<std::string> order;
  std::mutex mu;
  // order and mu are captured by reference. They outlive the server because run is declared after
  // them, so it is destroyed, and the server stopped, first.
  auto named = [&](std::string name) {
    return [&, name](std::shared_ptr<tavro::http::Handler> next) {
      return tavro::http::MakeHandler([&, name, next](tavro::http::ResponseWriter& w, tavro::http::Request& r) {
        {
          std::lock_guard lock(mu);
          order.push_back(name + ">");
        }
        next->ServeHTTP(w, r);
        std::lock_guard lock(mu);
        order.push_back("<" + name);
      });
    };
  };
  Running run(app, {named("a"), nullptr, named("b")});
  auto a = Get(run.Port(), "/article/x");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "read x");
  std::lock_guard lock(mu);
  EXPECT_EQ(order, (std::vector<std::string>{"a>", "b>", "<b", "<a"}));
}

// Echoes the body the dispatch copied for it.
class EchoBodyController : public tavro::Controller {
 public:
  // Depends on CopyRequestBody, which the test that uses this controller turns on.
  void Echo() { Ctx->WriteString(Ctx->Input.RequestBody); }
  // Listing Echo as a described member with tavro::Controller as base is what makes "post:Echo" a
  // valid mapping.
  BOOST_DESCRIBE_CLASS(EchoBodyController, (tavro::Controller), (Echo), (), ())
};

// MaxMemory reaches the server: a larger body waits in a temporary file, and the copied body is
// still read from there.
TEST_F(Serving, MaxMemoryReachesTheServerAndTheCopiedBody) {
  // With MaxMemory 1000, a body over 1000 bytes is spooled to a file (BodyFile set) and a smaller
  // one stays in memory. The copied body is capped at MaxMemory: 5000 bytes sent echo the first
  // 1000, while 600 sent echo all 600.
  tavro::BConfig.MaxMemory = 1000;
  tavro::BConfig.CopyRequestBody = true;
  app->Handlers->Add("/echo", std::make_shared<EchoBodyController>(), "post:Echo");
  std::atomic<int> onDisk{-1};
  // The probe runs before the dispatch and records whether the server had already spooled the body
  // to a file. It starts at -1, so a probe that never ran cannot match either expected value.
  tavro::MiddleWare probe = [&](std::shared_ptr<tavro::http::Handler> next) {
    return tavro::http::MakeHandler([&, next](tavro::http::ResponseWriter& w, tavro::http::Request& r) {
      onDisk = r.BodyFile != nullptr;
      next->ServeHTTP(w, r);
    });
  };
  Running run(app, {probe});
  std::string body;
  // The 5000 bytes cycle through a to z, so a truncated or shifted echo is caught when it is
  // compared with the same prefix.
  for (int i = 0; i < 5000; ++i) body.push_back(char('a' + i % 26));
  for (size_t size : {size_t(5000), size_t(600)}) {
    RawClient c(run.Port());
    auto r = c.Roundtrip("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Type: text/plain\r\nContent-Length: " +
                         std::to_string(size) + "\r\n\r\n" + body.substr(0, size));
    ASSERT_TRUE(r) << size;
    EXPECT_EQ(r->status, 200) << size;
    EXPECT_EQ(onDisk, size > 1000 ? 1 : 0) << size;
    EXPECT_EQ(r->body, body.substr(0, std::min<size_t>(size, 1000))) << size;
  }
}

// The parameter is split at colons. The first part is the address and the second is the port; any
// further parts are ignored ("a:1:2" gives port 1). A port that is not a plain number gives 0
// ("http", "8x"), and "+81" is accepted. When the port part is missing or empty, the default 28080
// of a fresh Listen stays.
TEST(Startup, RunAddressRules) {
  struct Case {
    const char* param;
    std::string wantAddr;
    int64_t wantPort;
  } cases[] = {
      {"", "", 28080},
      {"127.0.0.1:9000", "127.0.0.1", 9000},
      {":9000", "", 9000},
      {"localhost", "localhost", 28080},
      {"localhost:", "localhost", 28080},
      {"localhost:http", "localhost", 0},
      {"localhost:+81", "localhost", 81},
      {"localhost:8x", "localhost", 0},
      {"a:1:2", "a", 1},
  };
  for (const auto& c : cases) {
    tavro::Listen l;
    tavro::applyRunAddress(c.param, l);
    EXPECT_EQ(l.HTTPAddr, c.wantAddr) << c.param;
    EXPECT_EQ(l.HTTPPort, c.wantPort) << c.param;
  }
}

// A listening socket on loopback port 0 takes a free port, and the app is then told to use that
// port. Run logs its start line, then the listen error, and returns by itself, so no Running
// wrapper is needed. fd is closed only after Run returns, so the port stays busy throughout.
TEST(Startup, PortInUseEndsRun) {
  ResetSettings();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  int busy = ntohs(sa.sin_port);

  router_test::LogCapture logs;
  tavro::BConfig.Listen.HTTPAddr = "127.0.0.1";
  tavro::BConfig.Listen.HTTPPort = busy;
  auto app = tavro::NewApp();
  app->Run();  // returns by itself
  ::close(fd);
  EXPECT_TRUE(logs.Contains("http server Running on http://127.0.0.1:" + std::to_string(busy))) << logs.All();
  EXPECT_TRUE(logs.Contains("ListenAndServe:  listen tcp 127.0.0.1:" + std::to_string(busy))) << logs.All();
  EXPECT_TRUE(logs.Contains("address already in use")) << logs.All();
  ResetSettings();
}

// HTTPS is enabled with HTTPSPort equal to the HTTP port (both 0). The HTTPS start logs a conflict
// and gives up, while HTTP keeps serving.
TEST(Startup, HTTPSPortConflictLeavesHTTPServing) {
  ResetSettings();
  tavro::BConfig.Listen.EnableHTTPS = true;
  tavro::BConfig.Listen.HTTPSPort = 0;
  router_test::LogCapture logs;
  auto app = tavro::NewApp();
  app->Handlers->Add("/", std::make_shared<MainController>());
  {
    Running run(app);
    ASSERT_NE(run.Port(), 0);
    auto a = Get(run.Port(), "/");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "hello from Get");
    // Polls the captured logs up to 100 times at 10 ms, because the HTTPS start-up logs from its
    // own task and may finish after the GET.
    for (int i = 0; i < 100 && !logs.Contains("confict"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(logs.Contains("Start https server error, confict with http.Please reset https port")) << logs.All();
  EXPECT_FALSE(logs.Contains("https server Running")) << logs.All();
  ResetSettings();
}

// With mutual TLS and a missing CA file, the "https server Running" line is still logged for the
// configured address. The TrustCaFile error then ends the HTTPS task before any ListenAndServeTLS
// attempt, and HTTP serving is unaffected.
TEST(Startup, MutualTLSWithoutTrustCaFile) {
  ResetSettings();
  tavro::BConfig.Listen.EnableMutualHTTPS = true;
  tavro::BConfig.Listen.HTTPSAddr = "127.0.0.1";
  tavro::BConfig.Listen.HTTPSPort = 1;  // never bound: the missing CA file ends the task first
  tavro::BConfig.Listen.TrustCaFile = "/nonexistent/ca.pem";
  router_test::LogCapture logs;
  auto app = tavro::NewApp();
  {
    Running run(app);
    ASSERT_NE(run.Port(), 0);
    for (int i = 0; i < 100 && !logs.Contains("TrustCaFile"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(logs.Contains("https server Running on https://127.0.0.1:1")) << logs.All();
  EXPECT_TRUE(logs.Contains("MutualHTTPS should provide TrustCaFile")) << logs.All();
  EXPECT_FALSE(logs.Contains("ListenAndServeTLS")) << logs.All();
  ResetSettings();
}

// A second WriteHeader call is reported by the server through the logger with the "[HTTP]" prefix,
// and the client sees the first status, 201.
TEST(Startup, ServerErrorsGoToTheHTTPLogger) {
  ResetSettings();
  router_test::LogCapture logs;
  auto app = tavro::NewApp();
  // A middleware that misuses the server's writer, so the server has something to say.
  tavro::MiddleWare twice = [](std::shared_ptr<tavro::http::Handler>) {
    return tavro::http::MakeHandler([](tavro::http::ResponseWriter& w, tavro::http::Request&) {
      w.WriteHeader(201);
      w.WriteHeader(500);
    });
  };
  {
    Running run(app, {twice});
    auto r = Get(run.Port(), "/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 201);
  }
  EXPECT_TRUE(logs.Contains("[HTTP] http: superfluous response.WriteHeader call")) << logs.All();
  ResetSettings();
}

// ErrorMaps is cleared and a custom 404 handler is registered before initBeforeHTTPRun. The
// application's hook sees exactly that one entry. The built-in steps then bring the map to 12
// entries without replacing the custom 404.
TEST(Startup, StartHooks) {
  ResetSettings();
  tavro::ErrorMaps.clear();
  tavro::ErrorHandler("404", [](tavro::http::ResponseWriter& w, tavro::http::Request&) { (void)w.Write("mine"); });
  // The hook list lives as long as the process: the hook keeps its own state.
  auto mapsSeen = std::make_shared<std::vector<size_t>>();
  tavro::AddAPPStartHook({[mapsSeen] {
    mapsSeen->push_back(tavro::ErrorMaps.size());
    return tavro::Error();
  }});
  ASSERT_FALSE(tavro::initBeforeHTTPRun());
  // The application's hook ran once, before the built-in ones.
  EXPECT_EQ(*mapsSeen, (std::vector<size_t>{1}));
  EXPECT_EQ(tavro::ErrorMaps.size(), 12u);
  // registerDefaultErrorHandler kept the handler registered before the hooks ran.
  auto page = tavro::http::ResponseRecorder();
  tavro::http::Request r;
  tavro::ErrorMaps.at("404").handler(page, r);
  page.Finish();
  EXPECT_EQ(page.Body, "mine");
  // registerMime filled the HTTP layer's extension table.
  EXPECT_EQ(tavro::http::TypeByExtension(".otf"), "application/vnd.oasis.opendocument.formula-template");
  EXPECT_EQ(tavro::http::TypeByExtension(".mp3"), "audio/mpeg3");
}

// With sessions on, initBeforeHTTPRun returns an error that names them, and Run treats the same
// start-up error as fatal, exiting with code 1.
TEST(Startup, SessionsStopStartUp) {
  ResetSettings();
  tavro::BConfig.WebConfig.Session.SessionOn = true;
  tavro::Error err = tavro::initBeforeHTTPRun();
  EXPECT_NE(err.message().find("sessions are not available"), std::string::npos) << err.message();
  EXPECT_EXIT(tavro::Run("127.0.0.1:0"), ::testing::ExitedWithCode(1), "sessions are not available");
  ResetSettings();
}

}  // namespace

namespace {

// With EnableFcgi and port 0, the app listens on a Unix socket at the HTTPAddr path. It still
// serves there even though a stale file was written at that path first.
TEST(Startup, FastCGIModeServesTheRegistry) {
  ResetSettings();
  tavro::testing::TempDir dir;
  std::string sock = dir / "app.sock";
  tavro::BConfig.Listen.EnableFcgi = true;
  tavro::BConfig.Listen.HTTPAddr = sock;  // port 0: a Unix socket at the address
  dir.Write("app.sock", "stale file");
  auto app = tavro::NewApp();
  // A 10-byte limit, so the 20-byte POST below gets 413 in FastCGI mode.
  app->Server.MaxBodyBytes = 10;
  app->Handlers->Add("/article/:ident", std::make_shared<MainController>(), "get:Read");
  {
    Running run(app);
    std::string out;
    // Retries up to 100 times at 20 ms until a Status line appears, because the socket exists only
    // once the server thread has started. env -i passes only the listed CGI variables, and 2>&1
    // folds client errors into out for the failure message.
    for (int i = 0; i < 100; ++i) {
      out = tavro::http::testing::RunCommand("env -i REQUEST_METHOD=GET REQUEST_URI=/article/fcgi SERVER_PROTOCOL=HTTP/1.1 "
                                             "cgi-fcgi -bind -connect '" + sock + "' 2>&1")
                .output;
      if (out.find("Status:") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(out.find("Status: 200 OK\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\r\n\r\nread fcgi"), std::string::npos) << out;
    // The server settings' body limit holds in FastCGI mode too.
    out = tavro::http::testing::RunCommand("printf '%s' 0123456789ABCDEFGHIJ | env -i REQUEST_METHOD=POST "
                                           "REQUEST_URI=/article/fcgi CONTENT_LENGTH=20 SERVER_PROTOCOL=HTTP/1.1 "
                                           "cgi-fcgi -bind -connect '" + sock + "' 2>&1")
              .output;
    EXPECT_NE(out.find("Status: 413 Request Entity Too Large\r\n"), std::string::npos) << out;
  }
  ResetSettings();
}

}  // namespace
