// The per-request sequence, driven in-process through ServeHTTP.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "dispatch_support.h"
#include "log_capture.h"
#include "tavro/config.h"
#include "tavro/context/context.h"
#include "tavro/error.h"
#include "tavro/router.h"
#include "tavro/template.h"
#include "test_controllers.h"

namespace {

using namespace app::controllers;
using router_test::Answer;
using router_test::Serve;
using Strings = std::vector<std::string>;

// The global BConfig and the shared Trace() are reset in SetUp, and TearDown restores the default
// config, so RunMode, RecoverPanic or hook changes made by one test do not reach the next; each
// test also gets a fresh registry with the same six routes.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    tavro::BConfig = tavro::Config();
    tavro::BConfig.Listen.EnableAdmin = false;
    tavro::BConfig.WebConfig.StaticDir.clear();
    // The call returns an error value that is falsy on success; the 404 and 500 pages the tests
    // look for, such as "has flown the coop", come from these default handlers.
    ASSERT_FALSE(tavro::registerDefaultErrorHandler());
    // The test controllers append each operation they run to Trace(); clearing it makes every
    // expected sequence count only this test's requests.
    Trace().clear();
    reg.Add("/", std::make_shared<MainController>());
    // The third argument maps methods to actions: "get:Read" gives this path GET only, so POST to
    // it answers 404 rather than 405, as NotFoundAndMethodErrors checks.
    reg.Add("/article/:ident", std::make_shared<MainController>(), "get:Read");
    reg.Add("/catalog/:ident", std::make_shared<MainController>(), "get:ListByCatalog");
    // Pairs are separated by ";"; with no GET mapped here, HEAD also finds nothing and answers
    // 404.
    reg.Add("/res", std::make_shared<MainController>(), "post:Create;put:Update;delete:Remove");
    reg.Add("/files/*", std::make_shared<MainController>(), "get:Files");
    // A comma lets GET and POST share the one action Go.
    reg.Add("/abort", std::make_shared<AbortController>(), "get,post:Go");
  }
  void TearDown() override { tavro::BConfig = tavro::Config(); }

  tavro::ControllerRegister reg;
};

TEST_F(Dispatch, ControllerOperationsRunInOrder) {
  router_test::LogCapture logs;
  Answer a = Serve(reg, "GET", "/article/abc");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "read abc");
  // The controller sequence is always Prepare, URLMapping, the action, then Finish for a plain
  // request.
  EXPECT_EQ(Trace(), (Strings{"Prepare", "URLMapping", "Read", "Finish"}));
  // The Server header appears in "dev" run mode; OutsideDevNoServerHeaderNorAccessEntry checks
  // that "prod" drops it.
  EXPECT_EQ(a.header.Get("Server"), "tavroServer:1.9.2");  // run mode "dev"
  // One access entry, in the Apache form of the built-in format.
  int entries = 0;
  // Counting messages that contain the request line proves the access entry was written exactly
  // once, not once per step.
  for (const auto& m : logs.Messages()) entries += m.find("GET /article/abc HTTP/1.1") != std::string::npos;
  EXPECT_EQ(entries, 1) << logs.All();

  Trace().clear();
  // "/" was added with no method mapping, so GET runs the controller's Get action.
  a = Serve(reg, "GET", "/");
  EXPECT_EQ(a.body, "hello from Get");
  EXPECT_EQ(Trace(), (Strings{"Prepare", "URLMapping", "Get", "Finish"}));
}

TEST_F(Dispatch, OutsideDevNoServerHeaderNorAccessEntry) {
  tavro::BConfig.RunMode = "prod";
  router_test::LogCapture logs;
  Answer a = Serve(reg, "GET", "/article/abc");
  EXPECT_EQ(a.body, "read abc");
  EXPECT_FALSE(a.header.Has("Server"));
  EXPECT_FALSE(logs.Contains("/article/abc")) << logs.All();
}

TEST_F(Dispatch, RequestLineWhenNoAccessFormat) {
  // With the access format empty, the log line carries the matched pattern instead,
  // "r:/article/:ident", or "nomatch" for a path no route takes.
  tavro::BConfig.Log.AccessLogsFormat = "";
  router_test::LogCapture logs;
  Serve(reg, "GET", "/article/abc");
  Serve(reg, "GET", "/nowhere");
  EXPECT_TRUE(logs.Contains("r:/article/:ident")) << logs.All();
  EXPECT_TRUE(logs.Contains("nomatch")) << logs.All();
}

TEST_F(Dispatch, PrepareThatRedirectsSkipsTheAction) {
  // The prepare=redirect query makes Prepare answer 302; the action is skipped but Finish still
  // runs.
  Answer a = Serve(reg, "GET", "/article/abc?prepare=redirect");
  EXPECT_EQ(a.status, 302);
  EXPECT_EQ(a.header.Get("Location"), "/elsewhere");
  EXPECT_EQ(Trace(), (Strings{"Prepare", "URLMapping", "Finish"}));
}

TEST_F(Dispatch, NotFoundAndMethodErrors) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    std::string bodyHas;
    std::string contentType;
  } cases[] = {
      {"GET", "/nowhere", 404, "has flown the coop", "text/html; charset=utf-8"},
      {"POST", "/article/abc", 404, "Powered by tavro 1.9.2", "text/html; charset=utf-8"},
      {"BREW", "/", 405, "Method Not Allowed\n", "text/plain; charset=utf-8"},
      {"TRACE", "/", 405, "Method Not Allowed", "text/plain; charset=utf-8"},
  };
  // Unknown methods such as BREW and TRACE get a plain-text 405, while a known method on a route
  // that lacks it gets the HTML 404 page.
  for (const auto& c : cases) {
    Answer a = Serve(reg, c.method, c.target);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target;
    EXPECT_NE(a.body.find(c.bodyHas), std::string::npos) << c.method << " " << c.target << ": " << a.body;
    EXPECT_EQ(a.header.Get("Content-Type"), c.contentType) << c.method << " " << c.target;
  }
  // The 405 body is exact, trailing newline included.
  EXPECT_EQ(Serve(reg, "BREW", "/").body, "Method Not Allowed\n");
}

// HEAD answers what GET would, without the body, wherever a route maps GET but not HEAD.
TEST_F(Dispatch, HeadRunsTheGetActionWhereNoHeadIsMapped) {
  // /own maps HEAD to Create, so HEAD there runs its own action instead of borrowing GET's Read.
  reg.Add("/own", std::make_shared<MainController>(), "get:Read;head:Create");
  reg.Get("/fn", [](tavro::context::Context& ctx) { ctx.WriteString("fn"); });
  struct Case {
    const char* target;
    int status;
    std::string getBody;  // what GET sends; HEAD's Content-Length must match it
    Strings trace;        // actions HEAD ran
  } cases[] = {
      {"/article/abc", 200, "read abc", {"Prepare", "URLMapping", "Read", "Finish"}},
      {"/", 200, "hello from Get", {"Prepare", "URLMapping", "Get", "Finish"}},
      {"/own", 200, "create", {"Prepare", "URLMapping", "Create", "Finish"}},  // its own HEAD action
      {"/fn", 200, "fn", {}},
      {"/res", 404, "", {}},  // no GET, so no HEAD either
  };
  for (const auto& c : cases) {
    Trace().clear();
    Answer head = Serve(reg, "HEAD", c.target);
    EXPECT_EQ(head.status, c.status) << c.target;
    EXPECT_EQ(head.body, "") << c.target;
    // HEAD never sends a body, but its Content-Length must equal GET's body size: for
    // /article/abc, "read abc" gives "8". Function routes leave Trace() empty.
    if (c.status == 200) {
      EXPECT_EQ(head.header.Get("Content-Length"), std::to_string(c.getBody.size())) << c.target;
      EXPECT_EQ(Trace(), c.trace) << c.target;
    }
  }
  // /own has no :ident segment, so Read writes "read " with nothing after it.
  EXPECT_EQ(Serve(reg, "GET", "/own").body, "read ");
}

// On POST, _method overrides the method only for an uppercase PUT or DELETE; PATCH, lowercase
// "put" and an empty form leave POST, which runs Create.
TEST_F(Dispatch, MethodOverrideOnPost) {
  struct Case {
    std::string form;
    std::string want;
  } cases[] = {
      {"_method=PUT", "update"},
      {"_method=DELETE", "remove"},
      {"_method=PATCH", "create"},
      {"_method=put", "create"},
      {"", "create"},
  };
  for (const auto& c : cases) {
    Answer a = Serve(reg, "POST", "/res", {{"Content-Type", "application/x-www-form-urlencoded"}}, c.form);
    EXPECT_EQ(a.body, c.want) << c.form;
  }
  // The override is also read from the query string, not only from a form body.
  EXPECT_EQ(Serve(reg, "POST", "/res?_method=DELETE").body, "remove");
  EXPECT_EQ(Serve(reg, "PUT", "/res").body, "update");
}

TEST_F(Dispatch, SplatIsNumbered) {
  // For /files/a/b the expected body joins the whole splat "a/b" with its numbered parts "a" and
  // "b".
  EXPECT_EQ(Serve(reg, "GET", "/files/a/b").body, "a/b|a|b");
}

// A body starting with "*" is matched as a substring of the answer; any other body must match
// exactly.
TEST_F(Dispatch, AbortVariants) {
  struct Case {
    const char* how;
    int status;
    std::string body;  // exact, or "*text" for a part
  } cases[] = {
      {"404", 404, "*has flown the coop"},
      {"400", 400, "400"},
      {"custom", 418, "short and stout"},
      {"stop", 200, "written before the stop"},
      {"status", 201, ""},
  };
  for (const auto& c : cases) {
    Trace().clear();
    Answer a = Serve(reg, "GET", std::string("/abort?how=") + c.how);
    EXPECT_EQ(a.status, c.status) << c.how;
    if (c.body.starts_with("*")) {
      EXPECT_NE(a.body.find(c.body.substr(1)), std::string::npos) << c.how << ": " << a.body;
    } else {
      EXPECT_EQ(a.body, c.body) << c.how;
    }
    // A stop skips Finish and the rest of the sequence.
    bool finished = std::find(Trace().begin(), Trace().end(), "Finish") != Trace().end();
    // Only the "status" variant reaches Finish; every other abort, stop included, ends the
    // sequence before it.
    EXPECT_EQ(finished, std::string(c.how) == "status") << c.how;
  }
}

TEST_F(Dispatch, StopLeavesNoAccessEntry) {
  router_test::LogCapture logs;
  // A stopped request leaves no access entry, unlike one that finishes.
  Serve(reg, "GET", "/abort?how=stop");
  EXPECT_FALSE(logs.Contains("/abort")) << logs.All();
}

TEST_F(Dispatch, CrashRecovery) {
  {
    router_test::LogCapture logs;
    // In dev mode the recovery step answers 500 with an error page naming the thrown message, and
    // logs the crash.
    Answer a = Serve(reg, "GET", "/abort?how=crash");
    EXPECT_EQ(a.status, 500);
    EXPECT_NE(a.body.find("tavro application error"), std::string::npos);
    EXPECT_NE(a.body.find("something broke"), std::string::npos);
    EXPECT_TRUE(logs.Contains("Handler crashed with error")) << logs.All();
  }
  tavro::BConfig.RunMode = "prod";
  // In prod the same crash still answers 500, but with an empty body.
  Answer quiet = Serve(reg, "GET", "/abort?how=crash");
  EXPECT_EQ(quiet.status, 500);
  EXPECT_EQ(quiet.body, "");

  // Without recovery the failure reaches the server.
  tavro::BConfig.RecoverPanic = false;
  // With RecoverPanic off, the std::runtime_error leaves ServeHTTP and propagates out of Serve.
  EXPECT_THROW(Serve(reg, "GET", "/abort?how=crash"), std::runtime_error);
  // The context went back to the pool all the same: the next request is served normally.
  EXPECT_EQ(Serve(reg, "GET", "/article/x").body, "read x");
}

TEST_F(Dispatch, ApplicationRecoverFuncRunsAfterEveryRequest) {
  int calls = 0, failures = 0;
  // RecoverFunc is called after every request; std::current_exception is non-null only when the
  // handler threw, so the 599 is written only on the crash.
  tavro::BConfig.RecoverFunc = [&](tavro::context::Context& ctx) {
    ++calls;
    if (std::current_exception()) {
      ++failures;
      ctx.ResponseWriter.WriteHeader(599);
    }
  };
  Serve(reg, "GET", "/article/x");
  EXPECT_EQ(Serve(reg, "GET", "/abort?how=crash").status, 599);
  // Two requests give two calls, one of which saw a failure.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(failures, 1);
}

TEST_F(Dispatch, FiltersAndReturnOnOutput) {
  Strings ran;
  auto writer = [&](tavro::context::Context& ctx) {
    ran.push_back("writer");
    ctx.WriteString("from filter");
  };
  auto second = [&](tavro::context::Context&) { ran.push_back("second"); };
  // Both filters keep the default return-on-output, so once writer has written, second is skipped
  // and no controller runs.
  ASSERT_FALSE(reg.InsertFilter("/article/*", tavro::BeforeRouter, writer));
  ASSERT_FALSE(reg.InsertFilter("/article/*", tavro::BeforeRouter, second));
  Answer a = Serve(reg, "GET", "/article/abc");
  EXPECT_EQ(a.body, "from filter");
  EXPECT_EQ(ran, (Strings{"writer"}));
  EXPECT_TRUE(Trace().empty());  // no controller ran

  // A filter whose pattern does not match is skipped. (The action writes nothing and these
  // tests register no views, so nothing is rendered after it.)
  ran.clear();
  // AutoRender off keeps anything from rendering after the action, so the request answers 200 with
  // no body.
  tavro::BConfig.WebConfig.AutoRender = false;
  EXPECT_EQ(Serve(reg, "GET", "/catalog/x").status, 200);
  EXPECT_TRUE(ran.empty());
}

// A page whose template fails while it runs is logged and answered 500, never an empty 200 that
// passes for the page.
TEST_F(Dispatch, FailedRenderingAnswers500) {
  namespace fs = std::filesystem;
  // The process id in the directory name keeps runs on one machine from sharing a views directory.
  fs::path views = fs::temp_directory_path() / ("dispatch-views-" + std::to_string(::getpid()));
  fs::create_directories(views);
  fs::create_directories(views / "maincontroller");
  // The template parses but fails while running, because .Missing is absent and index cannot index
  // nil.
  std::ofstream(views / "maincontroller" / "listbycatalog.tpl") << "page start {{index .Missing 1}}";
  ASSERT_FALSE(tavro::AddViewPath(views.string()));
  tavro::BConfig.WebConfig.ViewsPath = views.string();
  router_test::LogCapture logs;
  Answer a = Serve(reg, "GET", "/catalog/x");
  // The text written before the failure is not sent: the answer is a bare 500 and the logs name
  // the template error.
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, "");
  EXPECT_EQ(Trace(), (Strings{"Prepare", "URLMapping", "ListByCatalog", "Finish"}));
  EXPECT_TRUE(logs.Contains("index of untyped nil")) << logs.All();
  fs::remove_all(views);
}

TEST_F(Dispatch, FilterWithoutReturnOnOutputLetsTheNextRun) {
  Strings ran;
  // The {false} option turns off return-on-output, so later filters run after output; the
  // AfterExec filter sees Started as 1 because Read had written.
  ASSERT_FALSE(reg.InsertFilter(
      "/*", tavro::BeforeExec, [&](tavro::context::Context&) { ran.push_back("first"); }, {false}));
  ASSERT_FALSE(reg.InsertFilter(
      "/*", tavro::AfterExec, [&](tavro::context::Context& ctx) { ran.push_back("after:" + std::to_string(ctx.ResponseWriter.Started)); },
      {false}));
  // Without options this filter keeps return-on-output, so the started response keeps it from
  // running.
  ASSERT_FALSE(reg.InsertFilter("/*", tavro::FinishRouter, [&](tavro::context::Context&) { ran.push_back("finish"); }));
  EXPECT_EQ(Serve(reg, "GET", "/article/abc").body, "read abc");
  // FinishRouter's filter keeps returnOnOutput: the response has started, so it does not run.
  EXPECT_EQ(ran, (Strings{"first", "after:1"}));
}

TEST_F(Dispatch, FilterParametersAndReset) {
  std::string seenByFilter, seenByController;
  // The filter's own pattern names the segment :name, and ctx.Input.Param reads that name rather
  // than the route's :ident.
  ASSERT_FALSE(reg.InsertFilter(
      "/article/:name", tavro::BeforeExec,
      [&](tavro::context::Context& ctx) { seenByFilter = std::string(ctx.Input.Param(":name")); }, {true, true}));
  reg.InsertFilter("/catalog/:name", tavro::BeforeExec, [&](tavro::context::Context& ctx) {
    seenByController = std::string(ctx.Input.Param(":name"));
  });
  EXPECT_EQ(Serve(reg, "GET", "/article/abc").body, "read abc");
  EXPECT_EQ(seenByFilter, "abc");
  Serve(reg, "GET", "/catalog/notes");
  EXPECT_EQ(seenByController, "notes");
}

TEST_F(Dispatch, StaticPositionFilterEndsTheRequest) {
  // A BeforeStatic filter that writes a status ends the request before routing, so no controller
  // runs.
  ASSERT_FALSE(reg.InsertFilter("/*", tavro::BeforeStatic, [](tavro::context::Context& ctx) {
    ctx.ResponseWriter.WriteHeader(401);
  }));
  EXPECT_EQ(Serve(reg, "GET", "/article/abc").status, 401);
  EXPECT_TRUE(Trace().empty());
}

TEST_F(Dispatch, FilterPicksTheController) {
  // Setting RunController and RunMethod in a BeforeRouter filter picks the controller type and
  // action for a path with no route.
  ASSERT_FALSE(reg.InsertFilter("/picked", tavro::BeforeRouter, [](tavro::context::Context& ctx) {
    ctx.Input.RunController = &typeid(MainController);
    ctx.Input.RunMethod = "Create";
  }));
  Answer a = Serve(reg, "GET", "/picked");
  EXPECT_EQ(a.body, "create");
  EXPECT_EQ(Trace(), (Strings{"Prepare", "URLMapping", "Create", "Finish"}));

  // A type the registry does not know cannot be made: a crash, answered by the recovery step.
  tavro::ControllerRegister other;
  // The registry other has no MainController or NotAController added, so the picked type cannot be
  // made and the request crashes into recovery.
  ASSERT_FALSE(other.InsertFilter("/picked", tavro::BeforeRouter, [](tavro::context::Context& ctx) {
    ctx.Input.RunController = &typeid(NotAController);
    ctx.Input.RunMethod = "Read";
  }));
  // Dev mode makes the 500 body carry the crash message checked below.
  tavro::BConfig.RunMode = "dev";
  Answer crash = Serve(other, "GET", "/picked");
  EXPECT_EQ(crash.status, 500);
  EXPECT_NE(crash.body.find("controller is not ControllerInterface"), std::string::npos);
}

// Contexts are pooled: a controller a filter chose for one request must not answer the next
// requests that reuse the context.
TEST_F(Dispatch, FilterChoiceEndsWithItsRequest) {
  ASSERT_FALSE(reg.InsertFilter("/picked", tavro::BeforeRouter, [](tavro::context::Context& ctx) {
    ctx.Input.RunController = &typeid(MainController);
    ctx.Input.RunMethod = "Create";
  }));
  struct Case {
    const char* path;
    int status;
    const char* body;  // a part of the body
  } cases[] = {
      {"/no/such/route", 404, "Not Found"},
      {"/article/abc", 200, "read abc"},
      {"/", 200, "hello from Get"},
  };
  // Each normal request follows a picked one, so a reused context must come back without the
  // earlier choice.
  for (const auto& c : cases) {
    ASSERT_EQ(Serve(reg, "GET", "/picked").body, "create");
    Answer a = Serve(reg, "GET", c.path);
    EXPECT_EQ(a.status, c.status) << c.path;
    EXPECT_NE(a.body.find(c.body), std::string::npos) << c.path << ": " << a.body;
  }
}

TEST_F(Dispatch, FunctionAndHandlerRoutes) {
  // Also registered for GET /fn with no :id, where Param reads an empty value.
  reg.Get("/fn", [](tavro::context::Context& ctx) { ctx.WriteString("fn:" + std::string(ctx.Input.Param(":id"))); });
  reg.Get("/fn/:id", [](tavro::context::Context& ctx) { ctx.WriteString("fn:" + std::string(ctx.Input.Param(":id"))); });
  // The test shows this handler taking DELETE and a deeper path, /raw/a/b, with the full path
  // passed through.
  reg.Handler("/raw", tavro::http::MakeHandler([](tavro::http::ResponseWriter& w, tavro::http::Request& r) {
                (void)w.Write("raw " + r.Path());
              }),
              true);
  EXPECT_EQ(Serve(reg, "GET", "/fn/7").body, "fn:7");
  // Get registers GET only, so POST to the same path answers 404.
  EXPECT_EQ(Serve(reg, "POST", "/fn/7").status, 404);
  EXPECT_EQ(Serve(reg, "DELETE", "/raw/a/b").body, "raw /raw/a/b");
  // Function and handler routes run no controller, so nothing is traced.
  EXPECT_TRUE(Trace().empty());
}

TEST_F(Dispatch, CaseInsensitiveRouting) {
  // The flag is set before the routes are added to the new registry ci.
  tavro::BConfig.RouterCaseSensitive = false;
  tavro::ControllerRegister ci;
  ci.Add("/Me", std::make_shared<LoginController>(), "get:Login");
  EXPECT_EQ(Serve(ci, "GET", "/ME").body, "login form");
  EXPECT_EQ(Serve(ci, "GET", "/me").body, "login form");
}

TEST_F(Dispatch, MonitorHookSeesThePathAsReceived) {
  // Admin on makes the monitor and statistics hooks run; off, as in SetUp, they are not checked
  // here.
  tavro::BConfig.Listen.EnableAdmin = true;
  tavro::BConfig.RouterCaseSensitive = false;
  tavro::ControllerRegister ci;
  ci.Add("/Me", std::make_shared<LoginController>(), "get:Login");
  // static so the captureless lambdas below can reach it.
  static std::vector<std::string> seen;
  seen.clear();
  // Both global hooks are saved and restored right after the request so later tests keep the
  // originals.
  auto savedFilter = tavro::FilterMonitorFunc;
  auto savedStats = tavro::AddStatistics;
  tavro::FilterMonitorFunc = [](std::string_view method, std::string_view path, std::chrono::nanoseconds,
                                std::string_view pattern, int status) {
    seen.push_back(std::string(method) + " " + std::string(path) + " " + std::string(pattern) + " " +
                   std::to_string(status));
    return true;
  };
  tavro::AddStatistics = [](std::string_view, std::string_view path, std::string_view controller,
                            std::chrono::nanoseconds) {
    seen.push_back("stats " + std::string(path) + " " + std::string(controller));
  };
  Serve(ci, "GET", "/ME");
  tavro::FilterMonitorFunc = savedFilter;
  tavro::AddStatistics = savedStats;
  // The hooks get the path as received, "/ME", while the pattern stays as registered, "/Me".
  EXPECT_EQ(seen, (Strings{"GET /ME /Me 200", "stats /ME LoginController"}));
}

}  // namespace
