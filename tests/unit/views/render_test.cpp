// Rendering in the controller base: template names, layouts with their sections, the dev-mode
// rebuild before each render, and what is written when rendering fails.
#include "tavro/controller.h"
#include "tests/support/request_fixture.h"
#include "views_support.h"

namespace {

using tavro::testing::MakeRequest;
using tavro::testing::TempDir;
using namespace views_test;

// Bundles a request, a recording writer, a context and a controller wired to each other, so a test
// only sets view fields on `c` and renders; `body()` calls `Finish` on the recorder before it
// reads `Body`.
struct Page {
  tavro::http::Request req = MakeRequest("GET", "/");
  tavro::http::ResponseRecorder rec;
  tavro::context::Context ctx;
  tavro::Controller c;
  // `ctx.Reset` binds the recorder and request before `c.Init` receives `&ctx`; the controller
  // passes itself as its own app controller, and the default name and action are what the derived
  // template name is built from.
  Page(const std::string& viewPath, std::string name = "MainController", std::string action = "Get") {
    ctx.Reset(rec, req);
    c.Init(&ctx, name, action, &c);
    c.ViewPath = viewPath;
  }
  std::string body() {
    rec.Finish();
    return rec.Body;
  }
};

// Every case starts in dev mode with the same five view files, and the views directory is
// registered once; cases add or overwrite files on top of these.
class Rendering : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings("dev");
    tmp.Write("views/article/read.html", "<h1>{{.Title}}</h1>");
    tmp.Write("views/layout/default.html", "<html>{{.Head}}<body>{{.LayoutContent}}</body>{{.Foot}}</html>");
    tmp.Write("views/layout/head.html", "<title>{{.Title}}</title>");
    tmp.Write("views/maincontroller/get.tpl", "derived {{.Title}}");
    tmp.Write("views/admin/maincontroller/get.tpl", "prefixed {{.Title}}");
    ASSERT_FALSE(tavro::AddViewPath(views()));
  }
  TempDir tmp;
  std::string views() const { return tmp / "views"; }
};

// Worked case: Title "a<b" is escaped to "a&lt;b" both in the head section and in the page, and
// the section output fills `{{.Head}}`.
TEST_F(Rendering, LayoutWithSections) {
  Page p(views());
  p.c.Data["Title"] = "a<b";
  p.c.TplName = "article/read.html";
  p.c.Layout = "layout/default.html";
  // An empty template name for "Foot" renders no file: the layout's `{{.Foot}}` prints an empty
  // string.
  p.c.LayoutSections = {{"Head", "layout/head.html"}, {"Foot", ""}};
  ASSERT_FALSE(p.c.Render());
  EXPECT_EQ(p.body(), "<html><title>a&lt;b</title><body><h1>a&lt;b</h1></body></html>");
  EXPECT_EQ(p.rec.Code(), 200);
  EXPECT_EQ(p.rec.SentHeader().Get("Content-Type"), "text/html; charset=utf-8");
  // The sections and the page stay in the data as markup; an empty section is empty text.
  EXPECT_EQ(p.c.Data["LayoutContent"].kind(), tavro::tmpl::Kind::Safe);
  EXPECT_EQ(p.c.Data["Head"].str(), "<title>a&lt;b</title>");
  EXPECT_EQ(p.c.Data["Foot"].kind(), tavro::tmpl::Kind::String);
  EXPECT_EQ(p.c.Data["Foot"].str(), "");
}

// Controller "MainController" with action "Get" gives "maincontroller/get.tpl"; with TplPrefix
// "admin/" the same name is looked up under "admin/".
TEST_F(Rendering, NamesDerivedAndPrefixed) {
  Page derived(views());
  derived.c.Data["Title"] = "t";
  EXPECT_EQ(*derived.c.RenderString(), "derived t");
  EXPECT_EQ(derived.c.TplName, "maincontroller/get.tpl");

  Page prefixed(views());
  prefixed.c.Data["Title"] = "t";
  prefixed.c.TplPrefix = "admin/";
  EXPECT_EQ(*prefixed.c.RenderString(), "prefixed t");
  EXPECT_EQ(prefixed.c.TplName, "admin/maincontroller/get.tpl");

  // A Content-Type already set is kept.
  Page typed(views());
  // The header is set on the output before `Render`, which then leaves it as it is.
  typed.ctx.Output.Header("Content-Type", "text/plain");
  ASSERT_FALSE(typed.c.Render());
  // No Title is in `Data` here, so the template prints nothing after "derived ".
  EXPECT_EQ(typed.body(), "derived ");
  EXPECT_EQ(typed.rec.SentHeader().Get("Content-Type"), "text/plain");
}

// A layout that does not exist raises, with the path built from ViewPath and the layout name; the
// response has not started and its body stays empty.
TEST_F(Rendering, MissingLayoutRaisesAndWritesNothing) {
  Page p(views());
  p.c.TplName = "article/read.html";
  p.c.Layout = "layout/missing.html";
  EXPECT_EQ(PanicText([&] { (void)p.c.Render(); }),
            "can't find templatefile in the path:" + views() + "/layout/missing.html");
  EXPECT_FALSE(p.ctx.ResponseWriter.Started);
  EXPECT_EQ(p.body(), "");
}

// Each pass fails at a different place with the same `index .List 3` on a one-element list: 0 in
// the page, 1 in a layout section, 2 in the layout itself.
TEST_F(Rendering, ExecutionErrorsAreReturnedAndNothingIsWritten) {
  tmp.Write("views/layout/bad.html", "<p>{{index .List 3}}</p>");
  for (int where = 0; where < 3; ++where) {
    Page p(views());
    p.c.Data["List"] = tavro::tmpl::List{1};
    p.c.TplName = where == 0 ? "layout/bad.html" : "article/read.html";
    p.c.Layout = where == 2 ? "layout/bad.html" : "layout/default.html";
    if (where == 1) p.c.LayoutSections = {{"Head", "layout/bad.html"}};
    tavro::Error err = p.c.Render();
    ASSERT_TRUE(err) << where;
    EXPECT_NE(err.message().find("index out of range"), std::string::npos) << err.message();
    EXPECT_FALSE(p.ctx.ResponseWriter.Started) << where;
    EXPECT_EQ(p.body(), "") << where;
  }
}

TEST_F(Rendering, DevModeRebuildsPageLayoutAndSections) {
  LogCapture logs;
  auto render = [&] {
    Page p(views());
    p.c.Data["Title"] = "t";
    p.c.TplName = "article/read.html";
    p.c.Layout = "layout/default.html";
    p.c.LayoutSections = {{"Head", "layout/head.html"}};
    // An error becomes text starting with "ERROR: " so that a failed render shows up in the
    // comparison instead of stopping the test.
    if (tavro::Error err = p.c.Render()) return "ERROR: " + err.message();
    return p.body();
  };
  EXPECT_EQ(render(), "<html><title>t</title><body><h1>t</h1></body></html>");
  tmp.Write("views/article/read.html", "<h2>{{.Title}}</h2>");
  tmp.Write("views/layout/default.html", "<main>{{.Head}}{{.LayoutContent}}</main>");
  tmp.Write("views/layout/head.html", "<meta>");
  EXPECT_EQ(render(), "<main><meta><h2>t</h2></main>");

  // A broken page is logged and the last good one keeps serving; the rebuild stops at the
  // broken file, so the layout after it in the walk waits for the fix.
  tmp.Write("views/article/read.html", "<h3>{{.Title}</h3>");
  tmp.Write("views/layout/default.html", "<div>{{.Head}}{{.LayoutContent}}</div>");
  // Both the old page and the old `<main>` layout are still served: the `<div>` layout written
  // just before is not yet picked up.
  EXPECT_EQ(render(), "<main><meta><h2>t</h2></main>");
  EXPECT_EQ(logs.with("parse template err: article/read.html").size(), 1u);
  tmp.Write("views/article/read.html", "<h3>{{.Title}}</h3>");
  // Fixing the page lets the rebuild reach the layout again, so the waiting `<div>` edit appears
  // along with the new page.
  EXPECT_EQ(render(), "<div><meta><h3>t</h3></div>");
}

// Outside dev mode nothing is rebuilt before a render: the edited page is ignored and the version
// compiled when SetUp added the path is served.
TEST_F(Rendering, OtherRunModesServeWhatStartUpCompiled) {
  tavro::BConfig.RunMode = "prod";
  tmp.Write("views/article/read.html", "<h2>changed</h2>");
  Page p(views());
  p.c.Data["Title"] = "t";
  p.c.TplName = "article/read.html";
  EXPECT_EQ(*p.c.RenderString(), "<h1>t</h1>");
}

}  // namespace
