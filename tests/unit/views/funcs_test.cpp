// The view function table: the framework's own entries (config, urlfor, renderform) and the
// worked examples of the whole table as templates call it.
#include <boost/describe/class.hpp>

#include <optional>

#include "tavro/controller.h"
#include "tavro/tavro.h"
#include "tavro/tmpl/template.h"
#include "views_support.h"

namespace {

using tavro::testing::TempDir;
using tavro::tmpl::Value;
using namespace views_test;

// Parses `text` with the view function table and runs it: the output, or "ERROR: " + message.
std::string Exec(std::string_view text, const Value& data = {}) {
  // A fresh set per call keeps earlier test templates from leaking in; only the view function
  // table is registered.
  tavro::tmpl::Set set;
  set.funcs(tavro::tavroTplFuncMap());
  // Parse failures are prefixed "PARSE: ". Execution failures keep whatever was written before the
  // failing action, as the "a" in the config case below shows.
  if (tavro::Error err = set.parse("t", text)) return "PARSE: " + err.message();
  std::string out;
  if (tavro::Error err = set.execute(out, "t", data)) return out + "ERROR: " + err.message();
  return out;
}

// Settings read from a configuration file in a scratch working directory.
class WithConfig : public ::testing::Test {
 protected:
  // The config file has a top-level count of 42 and a [dev] section overriding it to 7. getenv is
  // stubbed to find nothing, so the machine's environment cannot change the results.
  void SetUp() override {
    tmp.Write("flag", "f");
    tmp.Write("conf/app.conf",
              "appname = blogx\nenabled = true\ncount = 42\nratio = 1.5\nblank =\n\n[dev]\ncount = 7\n");
    tavro::SettingsSource src;
    src.argv0 = tmp / "bin/app";
    src.workDir = tmp.path().string();
    src.getenv = [](const std::string&) { return std::optional<std::string>(); };
    // InitSettings returns an Error that is false on success.
    ASSERT_FALSE(tavro::InitSettings(src));
  }
  TempDir tmp;
};

// Each kind's default must have the matching type. An absent key, an empty value, or a value that
// does not parse as the kind yields the default: Int "appname" gives 3.
TEST_F(WithConfig, ConfigReadsEachKindWithDefaults) {
  const std::string mismatch = "defaultVal type does not match returnType";
  const std::string notText = "defaultVal type must be a String if the returnType is a String";
  struct Case {
    const char* kind;
    const char* key;
    Value def;
    std::string want;  // printed value, or the error text
    bool isError = false;
  } cases[] = {
      {"String", "appname", "d", "blogx"},
      {"String", "nope", "d", "d"},
      {"String", "blank", "d", "d"},
      {"String", "nope", 1, notText, true},
      {"Bool", "enabled", false, "true"},
      {"Bool", "nope", true, "true"},
      {"Bool", "nope", "yes", mismatch, true},
      {"Int", "count", 0, "7"},  // the run mode's section first
      {"Int64", "count", 0, "7"},
      {"Int", "appname", 3, "3"},
      {"Int", "appname", 3.5, mismatch, true},
      {"Float", "ratio", 0.0, "1.5"},
      {"Float", "nope", 2.5, "2.5"},
      {"Float", "nope", 2, mismatch, true},
      {"DIY", "nope", "raw", "raw"},
      {"DIY", "dev", Value(), "map[count:7]"},
      {"Text", "appname", "d", "Config keys must be of type String, Bool, Int, Int64, Float, or DIY", true},
  };
  for (const auto& c : cases) {
    // The result exposes ok(), error() and the value through operator*.
    auto got = tavro::TplConfig(c.kind, c.key, c.def);
    std::string label = std::string(c.kind) + " " + c.key;
    if (c.isError) {
      EXPECT_EQ(got.error().message(), c.want) << label;
      continue;
    }
    ASSERT_TRUE(got.ok()) << label << ": " << got.error().message();
    // The value is printed through a template, so it uses the template's default formatting, for
    // example map[count:7] for the DIY section.
    std::string printed = Exec("{{.}}", *got);
    EXPECT_EQ(printed, c.want) << label;
  }
  EXPECT_EQ(Exec(R"({{config "Int" "count" 0}}|{{config "String" "appname" ""}})"), "7|blogx");
  // Position 1:3 points at the action after the literal "a". That "a" stays in the output ahead of
  // the error text.
  EXPECT_EQ(Exec(R"(a{{config "Bool" "nope" "x"}})"), 
            "aERROR: template: t:1:3: executing \"t\" at <config \"Bool\" \"nope\"...>: error calling config: " +
                mismatch);
}

// BOOST_DESCRIBE_CLASS exposes Read and ListByCatalog by name, so the "get:Read" mappings and the
// "ArticleController.Read" names resolve. The bodies stay empty because only reverse routing is
// exercised.
class ArticleController : public tavro::Controller {
 public:
  void Read() {}
  void ListByCatalog() {}
  BOOST_DESCRIBE_CLASS(ArticleController, (tavro::Controller), (Read, ListByCatalog), (), ())
};

TEST(UrlFor, ReverseRoutesThroughTheApplicationRegistry) {
  ResetSettings();
  // A fresh application keeps these routes out of other tests. It is replaced again at the end.
  tavro::ZelApp = tavro::NewApp();
  tavro::Router("/article/:ident", std::make_shared<ArticleController>(), "get:Read");
  tavro::Router("/catalog/:ident", std::make_shared<ArticleController>(), "get:ListByCatalog");
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {R"({{urlfor "ArticleController.Read" ":ident" "abc"}})", "/article/abc"},
      // Values print in their default form; the URL is escaped again for the attribute.
      {R"(<a href="{{urlfor "ArticleController.ListByCatalog" ":ident" "notes" "p" 2 "q" 1.5}}">)",
       R"(<a href="/catalog/notes?p=2&amp;q=1.5">)"},
      {R"({{urlfor "ArticleController.Nothing"}})", ""},
      {R"({{urlfor "ArticleController.Read" ":ident"}})", ""},  // keys and values come in pairs
      {R"({{urlfor ""}})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Exec(c.text), c.want) << c.text;
  tavro::ZelApp = tavro::NewApp();
}

// Describing the struct lets to_value turn it into a record for renderform.
struct Post {
  std::string Title;
  int64_t Views = 0;
  bool Draft = false;
  double Score = 0;
  std::vector<std::string> Tags;
};
BOOST_DESCRIBE_STRUCT(Post, (), (Title, Views, Draft, Score, Tags))

TEST(RenderForm, RecordsBecomeLabelledInputs) {
  ResetSettings();
  Post p{R"(a <b> "c" & 'd')", 3, true, 1.5, {"x"}};
  const std::string want =
      R"(<label>Title: <input name="Title" type="text" value="a &lt;b&gt; &#34;c&#34; &amp; &#39;d&#39;"></label>)"
      R"(<br/><label>Views: <input name="Views" type="text" value="3"></label>)"
      R"(<br/><label>Draft: <input name="Draft" type="checkbox" value="true" checked></label>)"
      R"(<br/><label>Score: <input name="Score" type="text" value="1.5"></label>)";
  EXPECT_EQ(Exec("{{renderform .}}", tavro::tmpl::to_value(p)), want);

  // Map keys come out in sorted order. A null value gives an empty text input, and a nested map is
  // left out.
  tavro::tmpl::Map m{{"b", false}, {"a", Value()}, {"nested", tavro::tmpl::Map{}}};
  EXPECT_EQ(Exec("{{renderform .}}", Value(m)),
            R"(<label>a: <input name="a" type="text" value=""></label>)"
            R"(<br/><label>b: <input name="b" type="checkbox" value="true"></label>)");
  EXPECT_EQ(Exec("{{renderform .}}", Value("text")),
            "ERROR: template: t:1:2: executing \"t\" at <renderform .>: error calling renderform: "
            "renderform: expected a record; got string");
}

// htmlquote's result is escaped a second time by the template, and htmlunquote's decoded "<i>" is
// escaped back. eq with several arguments is true when the first equals any of the rest. lt
// compares strings by byte, so "B" < "a". Mixing an integer and a float, or comparing bools by
// order, is an error.
TEST(FuncTable, WorkedExamples) {
  ResetSettings();
  using namespace std::chrono;
  tavro::tmpl::Map data{
      {"T", Value(tavro::tmpl::TimePoint(sys_days{year{2006} / 1 / 2} + hours{15} + minutes{4} + seconds{5}))},
      {"M", tavro::tmpl::Map{{"a", tavro::tmpl::Map{{"b", "deep"}}}}},
  };
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {R"({{substr "héllo" 1 3}})", "éll"},
      {R"({{substr "héllo" 0 99}})", "héllo"},
      {R"({{substr "héllo" 7 1}})", "l"},
      {R"({{date .T "Y-m-d H:i"}})", "2006-01-02 15:04"},
      {R"({{date .T "D, j M y g:i a"}})", "Mon, 2 Jan 06 3:04 pm"},
      {R"({{dateformat .T "2006/01/02 15:04:05"}})", "2006/01/02 15:04:05"},
      {R"({{compare 1 " 1 "}} {{compare_not "a" "b"}} {{not_nil .Nope}} {{not_null 0}})", "true true false true"},
      {R"({{html2str "<p>Hello</p><SCRIPT>alert(1)</script>"}})", "Hello"},
      {R"({{str2html "<b>x</b>"}})", "<b>x</b>"},
      {R"({{htmlquote "a<b"}}|{{htmlunquote "&lt;i&gt;"}})", "a&amp;lt;b|&lt;i&gt;"},
      {R"({{assets_js "/s/a.js"}}{{assets_css "/s/a.css"}})",
       R"(<script src="/s/a.js"></script><link href="/s/a.css" rel="stylesheet" />)"},
      {R"({{map_get .M "a" "b"}})", "deep"},
      {R"({{eq 1 1}} {{eq 1 2 1}} {{ne "a" "b"}} {{lt "B" "a"}} {{le 2 2}} {{gt 2.5 1.0}} {{ge 1 2}})",
       "true true true true true true false"},
      {R"({{eq 1 1.0}})", "ERROR: template: t:1:2: executing \"t\" at <eq 1 1.0>: error calling eq: "
                          "incompatible types for comparison"},
      {R"({{gt true false}})", "ERROR: template: t:1:2: executing \"t\" at <gt true false>: error calling gt: "
                               "invalid type for comparison"},
  };
  for (const auto& c : cases) EXPECT_EQ(Exec(c.text, Value(data)), c.want) << c.text;

  // Each name is registered exactly once in the table.
  for (const char* name : {"dateformat", "date", "compare", "compare_not", "not_nil", "not_null", "substr",
                           "html2str", "str2html", "htmlquote", "htmlunquote", "renderform", "assets_js",
                           "assets_css", "config", "map_get", "eq", "ne", "lt", "le", "gt", "ge", "urlfor"}) {
    EXPECT_EQ(tavro::tavroTplFuncMap().count(name), 1u) << name;
  }
}

TEST(FuncTable, ReachesTemplatesOfAViewPath) {
  ResetSettings();
  TempDir tmp;
  tmp.Write("views/page.html", R"(<p>{{substr .Name 0 3}}</p>{{assets_js "/a.js"}})");
  ASSERT_FALSE(tavro::AddViewPath(tmp / "views"));
  // substr takes the first three characters of the unescaped "<script>", and the page then
  // HTML-escapes them.
  EXPECT_EQ(Render(tmp / "views", "page.html", tavro::tmpl::Map{{"Name", "<script>"}}),
            R"(<p>&lt;sc</p><script src="/a.js"></script>)");
}

}  // namespace
