// The value model, host objects and functions, error reporting, limits and concurrent use.
#include <boost/describe/class.hpp>
#include <thread>

#include "harness.h"
#include "tavro/tmpl/print.h"

namespace app {
// Described with BOOST_DESCRIBE_STRUCT so to_value can reach members by field name; a whole Author
// prints as {Ann 30}, as the record test shows.
struct Author {
  std::string Name;
  int Age = 0;
};
BOOST_DESCRIBE_STRUCT(Author, (), (Name, Age))

struct Post {
  std::int64_t Id = 0;
  std::string Title;
  std::vector<std::string> Tags;
  Author By;
  // An empty optional prints as <no value> in text mode and becomes null when the record is
  // written as JSON inside a script.
  std::optional<std::string> Note;
};
BOOST_DESCRIBE_STRUCT(Post, (), (Id, Title, Tags, By, Note))
}  // namespace app

namespace {

using namespace tavro::tmpl;

// Needed because a default-constructed Set escapes its output as HTML, as the second half of the
// record test shows.
Options text_mode() {
  Options o;
  o.mode = Mode::Text;
  return o;
}

// Folding the error into the returned string, prefixed with ERROR:, lets each test compare either
// outcome with a single EXPECT_EQ.
std::string render(Set& set, const Value& data, std::string_view name = "t") {
  auto r = set.render(name, data);
  return r.ok() ? *r : "ERROR: " + r.error().message();
}

// b starts out sharing a's storage, but set and push_back on the copy must leave the original
// unchanged, for maps and lists alike.
TEST(Values, CopiesShareStorageAndBuildersCopyOnWrite) {
  Value a;
  a.set("k", 1).set("s", "x");
  Value b = a;
  b.set("k", 2);
  EXPECT_EQ(a.get("k").as_int(), 1);
  EXPECT_EQ(b.get("k").as_int(), 2);
  EXPECT_TRUE(a.get("absent").is_missing());
  Value l;
  l.push_back(1).push_back("two");
  Value l2 = l;
  l2.push_back(3);
  EXPECT_EQ(l.list().size(), 2u);
  EXPECT_EQ(l2.list().size(), 3u);
  // A std::uint64_t builds Kind::Uint and a plain int builds Kind::Int; the comparison tests treat
  // these two kinds as incompatible.
  EXPECT_EQ(Value(std::uint64_t{5}).kind(), Kind::Uint);
  EXPECT_EQ(Value(5).kind(), Kind::Int);
}

TEST(Values, DescribedRecordsAreReachableByFieldName) {
  // The angle brackets in Title check that text mode prints them as they are, while HTML mode
  // escapes them.
  app::Post p{7, "Hello <world>", {"a", "b"}, {"Ann", 30}, std::nullopt};
  Set set(text_mode());
  ASSERT_FALSE(set.parse("t", "{{.Id}} {{.Title}} {{range .Tags}}[{{.}}]{{end}} {{.By.Name}}/{{.By.Age}} {{.Note}} {{.By}}"));
  EXPECT_EQ(render(set, to_value(p)), "7 Hello <world> [a][b] Ann/30 <no value> {Ann 30}");

  Set html;
  ASSERT_FALSE(html.parse("t", "<h1>{{.Title}}</h1><script>var p = {{.}};</script>"));
  EXPECT_EQ(render(html, to_value(p)),
            "<h1>Hello &lt;world&gt;</h1><script>var p = "
            "{\"Id\":7,\"Title\":\"Hello \\u003cworld\\u003e\",\"Tags\":[\"a\",\"b\"],\"By\":{\"Name\":\"Ann\",\"Age\":30},"
            "\"Note\":null};</script>");

  // Parsing again into the same set adds template u beside t; the error for an unknown field names
  // the C++ type app::Post.
  ASSERT_FALSE(set.parse("u", "{{.Nope}}"));
  EXPECT_EQ(render(set, to_value(p), "u"),
            "ERROR: template: u:1:2: executing \"u\" at <.Nope>: can't evaluate field Nope in type app::Post");
  std::vector<app::Post> posts{p, p};
  ASSERT_FALSE(set.parse("n", "{{len .}} {{(index . 1).By.Name}}"));
  // A vector of records becomes a list, so len gives 2 and index . 1 picks the second Post.
  EXPECT_EQ(render(set, to_value(posts), "n"), "2 Ann");
}

// A paginator-like object: fields plus methods with and without arguments.
class Pager : public Object {
 public:
  // Pager reports Pages through field(), and its member functions through a MethodTable that binds
  // each name to a member function pointer.
  explicit Pager(int pages) : pages_(pages) {}
  std::string type_name() const override { return "util.Paginator"; }
  // out is written only for the name Pages; for any other name the function returns false and
  // leaves out untouched.
  bool field(std::string_view name, Value& out) const override {
    if (name == "Pages") {
      out = pages_;
      return true;
    }
    return false;
  }
  const Method* method(std::string_view name) const override { return table().find(name); }
  bool HasPages() const { return pages_ > 1; }
  std::string PageLink(int n) const { return "/list?p=" + std::to_string(n); }
  std::vector<int> Numbers() const {
    std::vector<int> v;
    for (int i = 1; i <= pages_; ++i) v.push_back(i);
    return v;
  }

 private:
  int pages_;
  // A function-local static, built once on the first call and shared by every Pager.
  static const MethodTable& table() {
    static const MethodTable t = MethodTable()
                                     .add("HasPages", &Pager::HasPages)
                                     .add("PageLink", &Pager::PageLink)
                                     .add("Numbers", &Pager::Numbers);
    return t;
  }
};

TEST(Objects, MethodsAreCalledNiladicallyOrWithArguments) {
  Set set;
  // Inside range the dot is the page number, so $.P reaches the Pager through the root data; with
  // 2 pages Numbers yields 1 and 2, giving two links.
  ASSERT_FALSE(set.parse("t", "{{if .P.HasPages}}{{range .P.Numbers}}<a href=\"{{$.P.PageLink .}}\">{{.}}</a>{{end}}{{end}}"));
  Value data;
  data.set("P", Value(std::make_shared<Pager>(2)));
  EXPECT_EQ(render(set, data), "<a href=\"/list?p=1\">1</a><a href=\"/list?p=2\">2</a>");

  Set bad(text_mode());
  ASSERT_FALSE(bad.parse("t", "{{.P.PageLink}}"));
  // PageLink takes one int, so calling it with no arguments fails on the argument count.
  EXPECT_EQ(render(bad, data),
            "ERROR: template: t:1:2: executing \"t\" at <.P.PageLink>: wrong number of args for PageLink: want 1 got 0");
  // The string "x" is not converted to the int parameter; the call fails with a type error
  // instead.
  ASSERT_FALSE(bad.parse("u", "{{.P.PageLink \"x\"}}"));
  EXPECT_NE(render(bad, data, "u").find("error calling PageLink: wrong type for value; expected int; got string"),
            std::string::npos);
  // Pages is a field, not a method, so passing it an argument is an error.
  ASSERT_FALSE(bad.parse("v", "{{.P.Pages 1}}"));
  EXPECT_NE(render(bad, data, "v").find("Pages has arguments but cannot be invoked as function"), std::string::npos);
}

TEST(Functions, HostFunctionsAndErrors) {
  Set set(text_mode());
  // Host functions receive their arguments as a span; the unsigned char cast keeps toupper defined
  // for bytes above 127.
  set.funcs({{"upper",
              [](std::span<const Value> a) -> Value {
                std::string s(a[0].str());
                for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                return Value(s);
              }},
             {"boom", [](std::span<const Value>) -> Value { throw FuncError("it broke"); }}});
  // Only the parse of t is checked; t itself is never rendered.
  ASSERT_FALSE(set.parse("t", "{{upper .}}|{{. | upper}}|{{call .}}"));
  // Value::function wraps a callable that call can invoke; printing it directly with {{.}} is an
  // error.
  Value fn = Value::function([](std::span<const Value>) { return Value("called"); });
  ASSERT_FALSE(set.parse("f", "{{call .}}"));
  EXPECT_EQ(render(set, fn, "f"), "called");
  ASSERT_FALSE(set.parse("b", "line1\n{{boom 1}}"));
  EXPECT_EQ(render(set, Value(), "b"), "ERROR: template: b:2:2: executing \"b\" at <boom 1>: error calling boom: it broke");
  ASSERT_FALSE(set.parse("p", "{{.}}"));
  EXPECT_NE(render(set, fn, "p").find("can't print . of type func"), std::string::npos);
}

TEST(Functions, BuiltinArgumentCounts) {
  auto o = tmpltest::run(Mode::Text, "{{not 1 2}}", "");
  EXPECT_NE(o.err.find("wrong number of args for not: want 1 got 2"), std::string::npos) << o.err;
  o = tmpltest::run(Mode::Text, "{{index}}", "");
  EXPECT_NE(o.err.find("wrong number of args for index: want at least 1 got 0"), std::string::npos) << o.err;
  // slice rejects a start index greater than the end index.
  o = tmpltest::run(Mode::Text, "{{slice \"abc\" 2 1}}", "");
  EXPECT_NE(o.err.find("invalid slice index: 2 > 1"), std::string::npos) << o.err;
  o = tmpltest::run(Mode::Text, "{{len 3}}", "");
  EXPECT_NE(o.err.find("error calling len: len of type int"), std::string::npos) << o.err;
}

TEST(Limits, SelfRecursionStopsWithAnError) {
  Set set(text_mode());
  // Template r calls itself with no stop, so execution must end with the depth-300 error.
  ASSERT_FALSE(set.parse("t", "{{define \"r\"}}x{{template \"r\" .}}{{end}}{{template \"r\" .}}"));
  std::string out;
  auto err = set.execute(out, "t", Value());
  EXPECT_NE(err.message().find("exceeded maximum template depth (300)"), std::string::npos) << err.message();

  Set html;
  // The same recursion in HTML mode must also end with the depth error.
  ASSERT_FALSE(html.parse("t", "{{define \"r\"}}<b>{{template \"r\" .}}</b>{{end}}{{template \"r\" .}}"));
  out.clear();
  err = html.execute(out, "t", Value());
  EXPECT_NE(err.message().find("exceeded maximum template depth"), std::string::npos) << err.message();
}

TEST(Limits, DeepNestingIsAParseError) {
  // 5000 nested parentheses, and in the next case 5000 nested ifs, must both fail at parse time
  // with a message mentioning depth.
  std::string deep = "{{" + std::string(5000, '(') + "1" + std::string(5000, ')') + "}}";
  Set set(text_mode());
  EXPECT_NE(set.parse("t", deep).message().find("depth"), std::string::npos);
  std::string ifs;
  for (int i = 0; i < 5000; ++i) ifs += "{{if 1}}";
  for (int i = 0; i < 5000; ++i) ifs += "{{end}}";
  EXPECT_NE(set.parse("u", ifs).message().find("depth"), std::string::npos);
}

TEST(Errors, ParseErrorsNameTemplateAndLine) {
  Set set(text_mode());
  // The unclosed if sits on the third line; parse errors give only a line, while execution errors
  // also give a column.
  EXPECT_EQ(set.parse("page.html", "a\nb\n{{if .X}}").message(), "template: page.html:3: unexpected EOF");
  // A literal number cannot be a later pipeline stage, because it cannot take the piped value.
  EXPECT_EQ(set.parse("p", "{{.X | 1}}").message(), "template: p:1: non executable command in pipeline stage 2");
  // Defining the same name twice is an error even within a single parse call.
  EXPECT_EQ(set.parse("p", "{{define \"a\"}}1{{end}}{{define \"a\"}}2{{end}}").message(),
            "template: p:1: template: multiple definition of template \"a\"");
  EXPECT_EQ(set.parse("p", "{{\"unterminated}}").message(), "template: p:1: unterminated quoted string");
  auto missing = set.render("nope", Value());
  EXPECT_EQ(missing.error().message(), "template: no template \"nope\" associated with template set");
}

TEST(Errors, NilReceiverAndMissingChains) {
  // A chain through missing keys yields <no value> all the way down, but stepping into a null or
  // into a string is an error.
  EXPECT_EQ(tmpltest::run(Mode::Text, "{{.A.B.C}}", "{}").out, "<no value>");
  auto o = tmpltest::run(Mode::Text, "{{.A.B}}", R"({"A":null})");
  EXPECT_NE(o.err.find("nil pointer evaluating interface {}.B"), std::string::npos) << o.err;
  o = tmpltest::run(Mode::Text, "{{.A.B}}", R"({"A":"s"})");
  EXPECT_NE(o.err.find("can't evaluate field B in type string"), std::string::npos) << o.err;
}

TEST(Printing, TextModeDoesNotEscapeAndTimesPrint) {
  EXPECT_EQ(tmpltest::run(Mode::Text, "{{.}}", R"("<a href='x'>")").out, "<a href='x'>");
  // 1136214245 seconds after the epoch is 2006-01-02 15:04:05 UTC, printed with a +0000 UTC
  // suffix.
  Value t(TimePoint(std::chrono::seconds(1136214245)));
  std::string s;
  print_value(s, t);
  EXPECT_EQ(s, "2006-01-02 15:04:05 +0000 UTC");
  s.clear();
  // 1500000000 ns is 1.5 s; the fraction prints with trailing zeros dropped, as .5.
  print_value(s, Value(TimePoint(std::chrono::nanoseconds(1500000000))));
  EXPECT_EQ(s, "1970-01-01 00:00:01.5 +0000 UTC");
}

// The set has never run before the threads start, so the first renders race each other; all 8 ×
// 200 = 1600 must give the exact output.
TEST(Concurrency, FirstExecutionsRaceSafely) {
  Set set;
  ASSERT_FALSE(set.parse("t", "{{define \"v\"}}{{.}}{{end}}<a href=\"/?q={{template \"v\" .}}\">{{template \"v\" .}}</a>"));
  // Template v is called in a URL query and in plain text, so "a <" must come out as a%20%3c in
  // one place and as a &lt; in the other.
  const std::string want = "<a href=\"/?q=a%20%3c\">a &lt;</a>";
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        auto r = set.render("t", Value("a <"));
        if (r.ok() && *r == want) ++ok;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8 * 200);
}

}  // namespace
