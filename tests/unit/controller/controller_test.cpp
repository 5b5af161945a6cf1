// The controller base: lifecycle defaults, method mapping, aborts, redirects, JSON/JSONP/XML
// serving by run mode, XSRF, reverse routing, template naming, uploads.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tavro/config.h"
#include "tavro/context/panic.h"
#include "tavro/controller.h"
#include "tavro/error.h"
#include "tests/support/request_fixture.h"

namespace controller_test {  // named: its program compiles several files as one unit

using tavro::BConfig;
using tavro::testing::MakeRequest;

// Bundles one request with its recorder, context and controller. The constructor resets the
// context onto the recorder and request before Init binds the controller to that context, so the
// controller sees the request from its first call. Name and action default to MainController and
// Get, and the render test derives template names from these two strings.
struct Fixture {
  tavro::http::Request req;
  tavro::http::ResponseRecorder rec;
  tavro::context::Context ctx;
  tavro::Controller c;
  explicit Fixture(tavro::http::Request r, std::string name = "MainController", std::string action = "Get")
      : req(std::move(r)) {
    ctx.Reset(rec, req);
    c.Init(&ctx, name, action, &c);
  }
  // Tests call this before reading the recorded status and body, so their checks see what the
  // recorder committed.
  void finish() { rec.Finish(); }
};

// Restores the settings a test changes.
class ControllerTest : public ::testing::Test {
 protected:
  // Copies the global BConfig so each test may change run mode or XSRF settings. Clearing
  // ErrorMaps and re-registering the defaults gives every test the same error table, which Abort
  // consults to choose between a pending status and an immediate write.
  void SetUp() override {
    saved_ = BConfig;
    tavro::ErrorMaps.clear();
    (void)tavro::registerDefaultErrorHandler();
  }
  // Clearing the URL hook matters because one test installs a lambda that captures a local vector,
  // and that vector is gone once the test returns.
  void TearDown() override {
    BConfig = saved_;
    tavro::SetURLForFunc(nullptr);
  }
  tavro::Config saved_;
};

// Every default verb answers with a plain-text 405 and a nosniff header; each action gets a fresh
// Fixture so one action's written response cannot mask the next.
TEST_F(ControllerTest, DefaultActionsAnswer405) {
  using Action = void (tavro::Controller::*)();
  const std::vector<Action> actions = {&tavro::Controller::Get,  &tavro::Controller::Post,
                                       &tavro::Controller::Put,  &tavro::Controller::Delete,
                                       &tavro::Controller::Head, &tavro::Controller::Patch,
                                       &tavro::Controller::Options};
  for (Action a : actions) {
    Fixture f(MakeRequest("GET", "/"));
    (f.c.*a)();
    f.finish();
    EXPECT_EQ(f.rec.Code(), 405);
    EXPECT_EQ(f.rec.Body, "Method Not Allowed\n");
    EXPECT_EQ(f.rec.SentHeader().Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(f.rec.SentHeader().Get("X-Content-Type-Options"), "nosniff");
  }
}

TEST_F(ControllerTest, InitBindsTheContextDataAndResetsFields) {
  Fixture f(MakeRequest("GET", "/"));
  // Data put on the context before Init stands for what earlier request steps stored, and it must
  // still be reachable through the controller afterwards.
  f.ctx.Input.SetData("fromFilter", 1);
  f.c.Layout = "layout.html";
  f.c.TplName = "x.html";
  f.c.EnableRender = false;
  f.c.EnableXSRF = false;
  f.c.TplExt = "html";
  f.c.Mapping("Read", [] {});
  // A second Init must put every field set above back to its default: empty layout and template
  // name, the "tpl" extension, and render and XSRF switched on.
  f.c.Init(&f.ctx, "MainController", "Read", &f.c);
  EXPECT_EQ(f.c.Layout, "");
  EXPECT_EQ(f.c.TplName, "");
  EXPECT_EQ(f.c.TplExt, "tpl");
  EXPECT_TRUE(f.c.EnableRender);
  EXPECT_TRUE(f.c.EnableXSRF);
  // Init also empties the method mapping, so the handler registered just before is no longer
  // found.
  EXPECT_FALSE(f.c.HandlerFunc("Read"));
  // The controller's data map is the context's.
  ASSERT_NE(f.c.Data.Find("fromFilter"), nullptr);
  f.c.Data["Title"] = "t";
  ASSERT_NE(f.ctx.Input.GetData("Title"), nullptr);
  EXPECT_EQ(f.ctx.Input.GetData("Title")->str(), "t");
}

// HandlerFunc runs the mapped handler and returns true. The lookup is case-sensitive, so "read"
// misses, returns false and leaves the counter at 1.
TEST_F(ControllerTest, MappingAndHandlerFunc) {
  Fixture f(MakeRequest("GET", "/"));
  int calls = 0;
  f.c.Mapping("Read", [&] { calls++; });
  EXPECT_TRUE(f.c.HandlerFunc("Read"));
  EXPECT_FALSE(f.c.HandlerFunc("read"));
  EXPECT_EQ(calls, 1);
}

TEST_F(ControllerTest, AbortVariants) {
  {
    // An error-table key: pending status, raised with the key, nothing written yet.
    Fixture f(MakeRequest("GET", "/"));
    try {
      f.c.Abort("404");
      FAIL();
    } catch (const tavro::context::Panic& p) {
      EXPECT_STREQ(p.what(), "404");
    }
    EXPECT_EQ(f.ctx.Output.Status, 404);
    // Nothing is written yet: the page for the key is produced later by the recovery step after it
    // catches the Panic.
    EXPECT_FALSE(f.ctx.ResponseWriter.Started);
  }
  struct Case {
    std::string code;
    int wantStatus;
  };
  // Neither code is in the default table, which holds 401 to 504 but not 400. "400" becomes the
  // status, while "foo" is not a number, so the status stays 200. In both cases the code text
  // itself is the body.
  for (const Case& c : {Case{"400", 400}, Case{"foo", 200}}) {
    // Outside the table: status and body at once, then the stop value.
    Fixture f(MakeRequest("GET", "/"));
    EXPECT_THROW(f.c.Abort(c.code), tavro::AbortStop);
    f.finish();
    EXPECT_EQ(f.rec.Code(), c.wantStatus) << c.code;
    EXPECT_EQ(f.rec.Body, c.code);
  }
  {
    Fixture f(MakeRequest("GET", "/"));
    try {
      f.c.CustomAbort(503, "custom");
      FAIL();
    } catch (const tavro::AbortStop& stop) {
      // CustomAbort writes the given status and body at once, then throws the same stop type as an
      // Abort outside the table.
      EXPECT_STREQ(stop.what(), "User stop run");
    }
    f.finish();
    EXPECT_EQ(f.rec.Code(), 503);
    EXPECT_EQ(f.rec.Body, "custom");
  }
  {
    Fixture f(MakeRequest("GET", "/"));
    // StopRun throws without touching the output, so text written before it stays as the whole
    // body.
    f.ctx.WriteString("kept");
    EXPECT_THROW(f.c.StopRun(), tavro::AbortStop);
    f.finish();
    EXPECT_EQ(f.rec.Body, "kept");
  }
}

TEST_F(ControllerTest, Redirect) {
  Fixture f(MakeRequest("GET", "/me/login"));
  // Redirect commits the status and Location header at once, which is why Started is already true.
  f.c.Redirect("/me", 302);
  f.finish();
  EXPECT_EQ(f.rec.Code(), 302);
  EXPECT_EQ(f.rec.SentHeader().Get("Location"), "/me");
  EXPECT_TRUE(f.ctx.ResponseWriter.Started);
}

TEST_F(ControllerTest, ServeJSONIndentsOutsideProd) {
  struct Case {
    std::string mode;
    bool coding;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"test", false, "{\n  \"a\": \"é\"\n}"},
      {"dev", true, "{\n  \"a\": \"\\u00e9\"\n}"},
      {"prod", false, "{\"a\":\"é\"}"},
  };
  for (const auto& c : cases) {
    BConfig.RunMode = c.mode;
    Fixture f(MakeRequest("GET", "/"));
    f.c.Data["json"] = tavro::tmpl::Value(tavro::tmpl::Map{{"a", "é"}});
    f.c.ServeJSON(c.coding);
    f.finish();
    EXPECT_EQ(f.rec.Body, c.want) << c.mode;
    EXPECT_EQ(f.rec.SentHeader().Get("Content-Type"), "application/json; charset=utf-8");
  }
  BConfig.RunMode = "prod";
  Fixture none(MakeRequest("GET", "/"));
  // With no "json" entry in Data, ServeJSON writes the literal null rather than failing.
  none.c.ServeJSON();
  none.finish();
  EXPECT_EQ(none.rec.Body, "null");
}

TEST_F(ControllerTest, ServeJSONPAndXML) {
  BConfig.RunMode = "prod";
  // The callback name comes from the callback query parameter. The body wraps the value as a
  // guarded call, including the leading space and the trailing CRLF.
  Fixture p(MakeRequest("GET", "/?callback=cb"));
  p.c.Data["jsonp"] = 5;
  p.c.ServeJSONP();
  p.finish();
  EXPECT_EQ(p.rec.Body, " if(window.cb)cb(5);\r\n");

  Fixture x(MakeRequest("GET", "/"));
  // A string value is written as a <string> element.
  x.c.Data["xml"] = "hi";
  x.c.ServeXML();
  x.finish();
  EXPECT_EQ(x.rec.Body, "<string>hi</string>");
}

// XML is chosen only when Accept is exactly text/xml or application/xml. A list that starts with
// application/xml still gets JSON, as does an empty header. In prod the JSON for 1 is just "1".
TEST_F(ControllerTest, ServeFormattedPicksXMLOnlyForExactAccept) {
  BConfig.RunMode = "prod";
  struct Case {
    std::string accept;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"text/xml", "<int>1</int>"},
      {"application/xml", "<int>1</int>"},
      {"application/xml, text/html", "1"},
      {"application/json", "1"},
      {"", "1"},
  };
  for (const auto& c : cases) {
    Fixture f(MakeRequest("GET", "/", {{"Accept", c.accept}}));
    f.c.Data["json"] = 1;
    f.c.Data["xml"] = 1;
    f.c.ServeFormatted();
    f.finish();
    EXPECT_EQ(f.rec.Body, c.want) << c.accept;
  }
}

TEST_F(ControllerTest, XSRF) {
  BConfig.WebConfig.XSRFKey = "k3y";
  BConfig.WebConfig.XSRFExpire = 600;
  Fixture f(MakeRequest("GET", "/"));
  // The token is 32 characters long, the form HTML embeds it in a hidden _xsrf input, and the
  // cookie's Max-Age comes from XSRFExpire in the config.
  std::string token = f.c.XSRFToken();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(f.c.XSRFFormHTML(), "<input type=\"hidden\" name=\"_xsrf\" value=\"" + token + "\" />");
  EXPECT_NE(f.rec.Header().Get("Set-Cookie").find("Max-Age=600;"), std::string::npos);

  Fixture own(MakeRequest("GET", "/"));
  // The controller's own XSRFExpire overrides the configured 600, giving Max-Age=60.
  own.c.XSRFExpire = 60;
  (void)own.c.XSRFToken();
  EXPECT_NE(own.rec.Header().Get("Set-Cookie").find("Max-Age=60;"), std::string::npos);

  // The cookie set above, posted back with the token, passes; a wrong token stops.
  std::string cookie(f.rec.Header().Get("Set-Cookie"));
  // Only the name=value part before the first ';' is kept, because that is what a browser sends
  // back in a Cookie header.
  cookie = cookie.substr(0, cookie.find(';'));
  Fixture ok(MakeRequest("POST", "/?_xsrf=" + token, {{"Cookie", cookie}}));
  (void)ok.c.XSRFToken();
  // The check compares the _xsrf query value with the token carried by the cookie. A match returns
  // true and a mismatch raises Panic, while with EnableXSRF off the check returns true without
  // comparing.
  EXPECT_TRUE(ok.c.CheckXSRFCookie());
  Fixture bad(MakeRequest("POST", "/?_xsrf=nope", {{"Cookie", cookie}}));
  (void)bad.c.XSRFToken();
  EXPECT_THROW(bad.c.CheckXSRFCookie(), tavro::context::Panic);
  bad.c.EnableXSRF = false;
  EXPECT_TRUE(bad.c.CheckXSRFCookie());
}

// An endpoint that starts with "." is prefixed with the controller's name, so ".Read" reaches the
// hook as "MainController.Read". The hook gets the flat key/value list and here uses its second
// item. An empty endpoint returns "" without calling the hook, so the hook sees only two
// endpoints.
TEST_F(ControllerTest, URLForThroughTheRegistryHook) {
  std::vector<std::string> seen;
  tavro::SetURLForFunc([&](std::string_view endpoint, const std::vector<std::string>& values) {
    seen.emplace_back(endpoint);
    return "/article/" + (values.size() > 1 ? values[1] : std::string());
  });
  Fixture f(MakeRequest("GET", "/"));
  EXPECT_EQ(f.c.URLFor(".Read", {":ident", "abc"}), "/article/abc");
  EXPECT_EQ(f.c.URLFor("AdminController.Edit"), "/article/");
  EXPECT_EQ(f.c.URLFor(""), "");
  EXPECT_EQ(seen, (std::vector<std::string>{"MainController.Read", "AdminController.Edit"}));
}

// Render and RenderString first fill TplName from the lowercased controller and action plus
// ".tpl", with TplPrefix in front, and only then fail on the missing view path. Because they fail
// before writing, Started stays false. With EnableRender off, Render returns no error and leaves
// TplName empty.
TEST_F(ControllerTest, RenderNamesTheTemplateAndWritesNothingOnError) {
  // No view path is registered here, so executing raises; the name is derived first.
  auto raised = [](auto render) -> std::string {
    try {
      (void)render();
    } catch (const tavro::context::Panic& p) {
      return p.what();
    }
    return "";
  };
  Fixture f(MakeRequest("GET", "/"));
  EXPECT_EQ(raised([&] { return f.c.Render(); }), "Unknown view path:views");
  EXPECT_EQ(f.c.TplName, "maincontroller/get.tpl");
  EXPECT_FALSE(f.ctx.ResponseWriter.Started);

  Fixture p(MakeRequest("GET", "/"), "ArticleController", "ListByCatalog");
  p.c.TplPrefix = "admin/";
  EXPECT_EQ(raised([&] { return p.c.RenderString(); }), "Unknown view path:views");
  EXPECT_EQ(p.c.TplName, "admin/articlecontroller/listbycatalog.tpl");

  Fixture off(MakeRequest("GET", "/"));
  off.c.EnableRender = false;
  EXPECT_FALSE(off.c.Render());
  EXPECT_EQ(off.c.TplName, "");
}

// Builds a multipart body with the boundary B and one part per pair, each named by its field and
// carrying the file name f.txt; the closing delimiter ends it.
std::string multipart(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string body;
  for (const auto& [field, content] : files) {
    body += "--B\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"f.txt\"\r\n"
            "Content-Type: text/plain\r\n\r\n" + content + "\r\n";
  }
  body += "--B--\r\n";
  return body;
}

TEST_F(ControllerTest, UploadedFiles) {
  // Adding the process id to the directory name keeps concurrent runs from sharing files.
  auto dir = std::filesystem::temp_directory_path() / ("tavro_up_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto target = dir / "saved.txt";
  // Starting from a longer file checks that saving truncates it: the result must be exactly "new"
  // with no leftover tail.
  std::ofstream(target) << "an older and much longer content";

  Fixture f(MakeRequest("POST", "/up", {{"Content-Type", "multipart/form-data; boundary=B"}},
                        multipart({{"img", "new"}, {"img", "second"}})));
  // The form has to be parsed, here with a 1 MiB limit, before any file getter can find the parts.
  ASSERT_FALSE(f.ctx.Input.ParseFormOrMulitForm(1 << 20));
  // With two "img" parts, SaveToFile writes the first one.
  EXPECT_FALSE(f.c.SaveToFile("img", target.string()));
  std::ifstream in(target);
  std::stringstream saved;
  saved << in.rdbuf();
  EXPECT_EQ(saved.str(), "new");

  auto files = f.c.GetFiles("img");
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 2u);
  // The second part's content is "second", so its size is 6.
  EXPECT_EQ((*files)[1]->Size, 6);
  auto file = f.c.GetFile("img");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Header->Filename, "f.txt");

  // A field name that has no part gives the same "http: no such file" error from both GetFiles and
  // SaveToFile.
  EXPECT_EQ(f.c.GetFiles("other").error().message(), "http: no such file");
  EXPECT_EQ(f.c.SaveToFile("other", target.string()).message(), "http: no such file");
  // A target inside a directory that does not exist fails at open time, and the message starts
  // with "open ".
  tavro::Error err = f.c.SaveToFile("img", (dir / "missing" / "x").string());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("open ", 0), 0u) << err.message();

  Fixture plain(MakeRequest("GET", "/"));
  // A GET with no multipart body gives the same no-such-file error.
  EXPECT_EQ(plain.c.GetFiles("img").error().message(), "http: no such file");
  std::filesystem::remove_all(dir);
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A write that fails part-way (here the kernel's file-size limit, as a full disk would) leaves no
// partial file, keeps the file it would have replaced, and says why.
TEST_F(ControllerTest, FailedUploadCopyLeavesNoPartialFile) {
  // A 300 KiB part is saved under a 100 KiB file-size limit, so the copy fails part-way through.
  auto dir = std::filesystem::temp_directory_path() / ("tavro_full_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto target = dir / "photo.png";
  std::ofstream(target) << "the older picture";
  Fixture f(MakeRequest("POST", "/up", {{"Content-Type", "multipart/form-data; boundary=B"}},
                        multipart({{"img", std::string(300 * 1024, 'x')}})));
  ASSERT_FALSE(f.ctx.Input.ParseFormOrMulitForm(1 << 20));

  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // the limit stays in the child; its message comes back through the pipe
    ::signal(SIGXFSZ, SIG_IGN);
    // Sets both the soft and the hard limit to 100 KiB. Ignoring SIGXFSZ makes the oversized write
    // return an error instead of killing the child.
    rlimit lim{100 * 1024, 100 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    std::string msg = f.c.SaveToFile("img", target.string()).message();
    (void)!::write(pipefd[1], msg.data(), msg.size());
    ::_exit(0);
  }
  ::close(pipefd[1]);
  std::string msg;
  char buf[256];
  // Reads until end of file, which comes once the child exits, because the parent closed its own
  // write end first.
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) msg.append(buf, n);
  ::close(pipefd[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A normal exit shows that the child left through _exit and was not killed by a signal.
  ASSERT_TRUE(WIFEXITED(status));

  EXPECT_EQ(msg, "write " + target.string() + ": File too large");
  std::vector<std::string> left;
  // Listing the directory proves that no temporary or partial file is left beside the target.
  for (const auto& e : std::filesystem::directory_iterator(dir)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"photo.png"});
  EXPECT_EQ(ReadFile(target), "the older picture");

  // Without the limit the same copy replaces the file whole.
  ASSERT_FALSE(f.c.SaveToFile("img", target.string()));
  EXPECT_EQ(std::filesystem::file_size(target), 300u * 1024);
  std::filesystem::remove_all(dir);
}

}  // namespace
