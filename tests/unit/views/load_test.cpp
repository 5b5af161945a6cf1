// Loading a view directory: which files are templates, their names, the files and neighbours
// pulled into each set, and the failures of a scan.
#include <filesystem>

#include "views_support.h"

namespace {

using tavro::testing::TempDir;
using namespace views_test;

// Settings are reset before each test so the delimiters and view paths of one test do not reach
// another.
class ViewLoading : public ::testing::Test {
 protected:
  void SetUp() override { ResetSettings(); }
  TempDir tmp;
  std::string views() const { return tmp / "views"; }
};

// Only a name ending in lower-case .html or .tpl counts. The bare ".html" qualifies, but a
// directory named dir.tpl or a .bak suffix does not.
TEST(HasTemplateExt, ExtensionsAreCaseSensitive) {
  struct Case {
    const char* name;
    bool want;
  } cases[] = {{"index.html", true}, {"a/b/c.tpl", true},  {"x.HTML", false}, {"x.Tpl", false},
               {"notes.txt", false}, {"html", false},      {"xhtml", false},  {"a.html.bak", false},
               {".html", true},      {"dir.tpl/x", false}};
  for (const auto& c : cases) EXPECT_EQ(tavro::HasTemplateExt(c.name), c.want) << c.name;
}

TEST_F(ViewLoading, NamesReferencesParentsAndNeighbours) {
  tmp.Write("views/index.tpl", "<h1>{{.Title}}</h1>");
  tmp.Write("views/notes.txt", "plain");
  tmp.Write("views/x.HTML", "upper");
  tmp.Write("views/article/read.html",
            R"({{template "layout/header.html" .}}<p>{{.Body}}</p>{{template "../shared/nav.html" .}})"
            R"({{template "sidebar" .}})");
  tmp.Write("views/article/widgets.html", R"({{define "sidebar"}}<aside>{{.Title}}</aside>{{end}})");
  tmp.Write("views/article/list.html", R"(<ul>{{template "footer"}}</ul>)");
  tmp.Write("views/layout/header.html", "<header>{{.Title}}</header>");
  tmp.Write("views/layout/footer.html", R"({{define "footer"}}<footer></footer>{{end}})");
  tmp.Write("views/shared/nav.html", "<nav>{{.Title}}</nav>");
  // A symlink with a template extension is not loaded, as the failure loop below shows.
  std::filesystem::create_symlink("../index.tpl", tmp.path() / "views/article/link.html");

  // AddViewPath returns an Error that is false on success.
  ASSERT_FALSE(tavro::AddViewPath(views()));

  tavro::tmpl::Map data{{"Title", "T<1>"}, {"Body", "b&b"}};
  EXPECT_EQ(Render(views(), "index.tpl", data), "<h1>T&lt;1&gt;</h1>");
  // A referenced file, a "../" name relative to the referring file, and a name without
  // extension that a neighbour defines.
  EXPECT_EQ(Render(views(), "article/read.html", data),
            "<header>T&lt;1&gt;</header><p>b&amp;b</p><nav>T&lt;1&gt;</nav><aside>T&lt;1&gt;</aside>");
  EXPECT_EQ(Render(views(), "layout/header.html", data), "<header>T&lt;1&gt;</header>");
  // Defines in other directories are not searched: the missing name fails at execution.
  std::string list = Render(views(), "article/list.html");
  EXPECT_NE(list.find("ERROR: "), std::string::npos) << list;
  EXPECT_NE(list.find("footer"), std::string::npos) << list;

  // PanicText runs the call and returns the panic message. Plain files, wrong-case extensions,
  // symlinks and missing files all give the same "can't find" text.
  for (const char* notTemplate : {"notes.txt", "x.HTML", "article/link.html", "article/missing.html"}) {
    EXPECT_EQ(PanicText([&] { Render(views(), notTemplate); }),
              "can't find templatefile in the path:" + views() + "/" + notTemplate);
  }
}

TEST_F(ViewLoading, ParentNamesNestAndSharedFilesLoadOnce) {
  // "../" resolves against the referring file. From a/b, ../c/part.html is a/c/part.html and
  // ../../top.html is top.html. From a/c, ../d.html is a/d.html, and top.html's a/d.html is
  // relative to the root. d.html is used twice, hence "PCDTD".
  tmp.Write("views/a/b/page.html", R"(P{{template "../c/part.html"}}{{template "../../top.html"}})");
  tmp.Write("views/a/c/part.html", R"(C{{template "../d.html"}})");
  tmp.Write("views/a/d.html", "D");
  tmp.Write("views/top.html", R"(T{{template "a/d.html"}})");
  ASSERT_FALSE(tavro::AddViewPath(views()));
  EXPECT_EQ(Render(views(), "a/b/page.html"), "PCDTD");
}

TEST_F(ViewLoading, ConfiguredDelimitersFindReferences) {
  // The configured delimiters drive both the reference scan and parsing, so the {{.}} later in the
  // page stays literal text.
  tavro::BConfig.WebConfig.TemplateLeft = "[[";
  tavro::BConfig.WebConfig.TemplateRight = "]]";
  tmp.Write("views/page.html", R"(<p>[[ template "part.html" . ]]</p>{{.}})");
  tmp.Write("views/part.html", "<b>[[.]]</b>");
  ASSERT_FALSE(tavro::AddViewPath(views()));
  EXPECT_EQ(Render(views(), "page.html", "x<"), "<p><b>x&lt;</b></p>{{.}}");
}

TEST_F(ViewLoading, OnlyPlainTemplateActionsAreScanned) {
  // A trim marker after the delimiter hides the reference from the scan.
  tmp.Write("views/page.html", R"({{- template "sub/other.html"}})");
  tmp.Write("views/sub/other.html", "other");
  ASSERT_FALSE(tavro::AddViewPath(views()));
  std::string out = Render(views(), "page.html");
  EXPECT_NE(out.find("ERROR: "), std::string::npos) << out;
  EXPECT_NE(out.find("sub/other.html"), std::string::npos) << out;
}

TEST_F(ViewLoading, DefineSeenOnlyByTheScanDoesNotLoop) {
  // The scan sees a define inside a comment; the parser does not. Loading stops anyway.
  tmp.Write("views/page.html", R"({{/* {{define "ghost"}} */}}{{template "ghost"}})");
  tmp.Write("views/other.html", R"({{/* {{define "ghost"}} */}}{{template "ghost"}})");
  ASSERT_FALSE(tavro::AddViewPath(views()));
  std::string out = Render(views(), "page.html");
  EXPECT_NE(out.find("ghost"), std::string::npos) << out;
  EXPECT_NE(out.find("ERROR: "), std::string::npos) << out;
}

TEST_F(ViewLoading, BrokenNeighbourIsTracedAndSkipped) {
  LogCapture logs;
  tmp.Write("views/page.html", R"(<main>{{template "nav"}}</main>)");
  tmp.Write("views/bad.html", R"({{define "nav"}}{{if}}{{end}})");
  tmp.Write("views/good.html", R"({{define "nav"}}<nav></nav>{{end}})");
  // bad.html itself fails to compile (its own set), which stops the scan; compile the page alone.
  tavro::Error err = tavro::AddViewPath(views());
  ASSERT_TRUE(err);
  // Compiling page.html by itself pulls in its neighbours' defines. The bad neighbour is logged
  // and skipped, so good.html supplies "nav".
  ASSERT_FALSE(tavro::BuildTemplate(views(), {"page.html"}));
  EXPECT_EQ(Render(views(), "page.html"), "<main><nav></nav></main>");
  EXPECT_FALSE(logs.with("template parse file err:").empty());
}

TEST_F(ViewLoading, MissingReferencedFileIsFatal) {
  tmp.Write("views/page.html", R"(x{{template "layout/nope.html"}})");
  // A reference to a file that does not exist panics during loading itself, not at render time.
  EXPECT_EQ(PanicText([&] { (void)tavro::AddViewPath(views()); }), "can't find template file:layout/nope.html");
}

TEST_F(ViewLoading, SyntaxErrorStopsTheScan) {
  LogCapture logs;
  tmp.Write("views/a.html", "A");
  tmp.Write("views/b.html", "B{{if}}");
  tmp.Write("views/c.html", "C");
  // b.html fails to parse and its name appears in the error. a.html was compiled before it and
  // c.html never was. The failure is logged once at error level.
  tavro::Error err = tavro::AddViewPath(views());
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("b.html"), std::string::npos) << err.message();
  auto lines = logs.with("parse template err: b.html");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[E] "), std::string::npos) << lines[0];
  EXPECT_EQ(Render(views(), "a.html"), "A");
  EXPECT_EQ(PanicText([&] { Render(views(), "c.html"); }), "can't find templatefile in the path:" + views() + "/c.html");
}

TEST_F(ViewLoading, DirectoriesThatAreMissingOrUnknown) {
  // A missing directory loads without error, but rendering from it panics.
  EXPECT_FALSE(tavro::AddViewPath(tmp / "nope"));
  EXPECT_EQ(PanicText([&] { Render(tmp / "nope", "x.html"); }), "can't find templatefile in the path:" + (tmp / "nope") + "/x.html");

  tmp.Write("other/x.html", "x");
  // A directory that exists but was never added panics in BuildTemplate and in Render.
  EXPECT_EQ(PanicText([&] { (void)tavro::BuildTemplate(tmp / "other"); }), "Unknown view path: " + (tmp / "other"));
  EXPECT_EQ(PanicText([&] { Render(tmp / "other", "x.html"); }), "Unknown view path:" + (tmp / "other"));
  // A view path that does not exist is simply empty.
  EXPECT_FALSE(tavro::BuildTemplate(tmp / "not-there"));
}

TEST_F(ViewLoading, ExecutionErrorKeepsEarlierOutputAndIsTraced) {
  LogCapture logs;
  // Index 5 of a two-element list fails during execution.
  tmp.Write("views/page.html", R"(before {{index .List 5}} after)");
  ASSERT_FALSE(tavro::AddViewPath(views()));
  tavro::tmpl::Map data{{"List", tavro::tmpl::List{1, 2}}};
  std::string out;
  tavro::Error err = tavro::ExecuteViewPathTemplate(out, "page.html", views(), tavro::tmpl::Value(data));
  ASSERT_TRUE(err);
  // Output written before the failing action is kept. The error is logged once with the same
  // message it returns.
  EXPECT_EQ(out, "before ");
  EXPECT_EQ(logs.with("template Execute err: " + err.message()).size(), 1u);
}

}  // namespace
