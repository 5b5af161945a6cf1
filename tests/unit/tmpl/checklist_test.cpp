// The language checklist: every case with its exact output (or the required error text).
#include "harness.h"

namespace checklist_test {  // named: its program compiles several files as one unit

using tmpltest::Mode;
// Short names keep each row of the case table on one line.
constexpr Mode txt = Mode::Text;
constexpr Mode htm = Mode::HTML;

// A row of the checklist. The id becomes the test name, mode picks plain text or context-aware
// HTML escaping, and data is JSON handed to the harness. When err is set, only err is checked and
// want is ignored.
struct Case {
  const char* id;
  Mode mode;
  std::string_view tmpl;
  const char* data;
  std::string_view want;      // exact output when err is null
  const char* err = nullptr;  // required substring of the error
};

// Cases are grouped by numbered topic: trim markers and comments; literals; truth of empty values;
// range, with and variables; templates; pipelines and built-in functions; comparison and lookup
// errors; parse errors; then HTML contexts (text, attribute names and values, URLs, scripts,
// styles, title and textarea) and escaping errors. Error rows such as 2c give only a prefix of the
// message. Ids must stay unique and use only letters, digits and underscores, because each one
// becomes part of a gtest name.
const Case kCases[] = {
    {"1a", txt, "{{7 -}} > {{- 8}}", "", "7>8"},
    {"1b", txt, "a \t\n {{- 3}}", "", "a3"},
    {"1c", txt, "{{-5}}", "", "-5"},
    {"2a", txt, "x {{- /* c */ -}} y", "", "xy"},
    {"2b", txt, "a{{/* 1\n2 */}}b", "", "ab"},
    {"2c", txt, "{{ /* c */ }}", "", "", "template: t:1:"},
    {"2d", txt, "{{/* c */ }}", "", "", "comment ends before closing delimiter"},
    {"3", txt, "<ul>\n  {{- range .}}\n  <li>{{.}}</li>\n  {{- end}}\n</ul>", "[1,2]",
     "<ul>\n  <li>1</li>\n  <li>2</li>\n</ul>"},
    {"5", txt, "{{'a'}} {{0x1F}} {{017}} {{0b101}} {{1_000}} {{1e3}} {{1.50}} {{3.0}}", "",
     "97 31 15 5 1000 1000 1.5 3"},
    {"5b", txt, "{{0o17}} {{-0x10}} {{'\\n'}} {{'é'}}", "", "15 -16 10 233"},
    {"5c", txt, "{{1i}}", "", "", "complex"},
    {"6", txt, "{{\"x\\ty\"}}|{{`x\\ty`}}", "", "x\ty|x\\ty"},
    {"7a", txt, "{{if .A}}a{{else if .B}}b{{else}}c{{end}}", R"({"A":0,"B":""})", "c"},
    {"7b", txt, "{{if .A}}a{{else if .B}}b{{else}}c{{end}}", R"({"B":"q"})", "b"},
    {"8a", txt, "{{if .}}T{{else}}F{{end}}", "0", "F"},
    {"8b", txt, "{{if .}}T{{else}}F{{end}}", "0.0", "F"},
    {"8c", txt, "{{if .}}T{{else}}F{{end}}", R"("")", "F"},
    {"8d", txt, "{{if .}}T{{else}}F{{end}}", "[]", "F"},
    {"8e", txt, "{{if .}}T{{else}}F{{end}}", "{}", "F"},
    {"8f", txt, "{{if .}}T{{else}}F{{end}}", "null", "F"},
    {"8g", txt, "{{if .}}T{{else}}F{{end}}", "false", "F"},
    {"8h", txt, "{{if .}}T{{else}}F{{end}}", R"("0")", "T"},
    {"8i", txt, "{{if .}}T{{else}}F{{end}}", R"(" ")", "T"},
    {"8j", txt, "{{if .}}T{{else}}F{{end}}", "[0]", "T"},
    {"8k", txt, "{{if .}}T{{else}}F{{end}}", R"({"a":null})", "T"},
    {"9a", txt, "{{range .L}}[{{.}}]{{else}}none{{end}}", R"({"L":[]})", "none"},
    {"9b", txt, "{{range .L}}[{{.}}]{{else}}none{{end}}", R"({"L":["a","b"]})", "[a][b]"},
    {"10", txt, "{{range $i, $v := .}}{{$i}}={{$v}};{{end}}", R"(["x","y"])", "0=x;1=y;"},
    {"11", txt, "{{range $k, $v := .}}{{$k}}:{{$v}} {{end}}|{{range .}}{{.}}{{end}}", R"({"b":2,"a":1,"c":3})",
     "a:1 b:2 c:3 |123"},
    {"12", txt, "{{range .}}{{if eq . 2}}{{continue}}{{end}}{{if eq . 4}}{{break}}{{end}}{{.}}{{end}}", "[1,2,3,4,5]",
     "13"},
    {"13", txt, "{{range 3}}{{.}}{{end}}", "", "012"},
    {"13b", txt, "{{range $i, $v := 3}}{{end}}", "", "", "can't use 3 to iterate over more than one variable"},
    {"13c", txt, "{{range .}}{{end}}", R"("abc")", "", "range can't iterate over abc"},
    {"14a", txt, "{{with .U}}{{.N}}{{else}}anon{{end}}", R"({"U":null})", "anon"},
    {"14b", txt, "{{with .A}}a{{else with .B}}{{.}}{{end}}", R"({"A":"","B":"b"})", "b"},
    {"15a", txt, "{{$x := 1}}{{if true}}{{$x = 2}}{{end}}{{$x}}", "", "2"},
    {"15b", txt, "{{$x := 1}}{{if true}}{{$x := 2}}{{$x}}{{end}}{{$x}}", "", "21"},
    {"15c", txt, "{{if $x := .A}}{{$x}}{{end}}", R"({"A":"v"})", "v"},
    {"16a", txt, "{{range .}}{{$}}{{end}}", "[1]", "[1]"},
    {"16b", txt, "{{define \"T\"}}{{$}}{{end}}{{template \"T\" .A}}", R"({"A":"in"})", "in"},
    {"17", txt,
     "{{define \"X\"}}1{{end}}{{define \"Y\"}}2{{end}}{{define \"Z\"}}{{template \"X\"}}+{{template "
     "\"Y\"}}{{end}}{{template \"Z\"}}",
     "", "1+2"},
    {"20a", txt, "{{\"b\" | printf \"%s%s\" \"a\" | printf \"%q\"}}", "", "\"ab\""},
    {"20b", txt, "{{(index . 1).N}}", R"([{"N":1},{"N":2}])", "2"},
    {"21a", txt, "{{.X}}|{{print .X}}", "{}", "<no value>|<nil>"},
    {"22", txt, "{{.}}", R"([1,"a b",true,null,{"b":[1],"a":{}}])", "[1 a b true <nil> map[a:map[] b:[1]]]"},
    {"23", txt, "{{.A}} {{.B}} {{.C}} {{.D}} {{.E}}", R"({"A":1e6,"B":1e5,"C":0.1,"D":3.0,"E":1e-5})",
     "1e+06 100000 0.1 3 1e-05"},
    {"24", txt, "{{and 1 0 2}} {{and 1 2}} {{or 0 \"\" \"x\"}} [{{or 0 \"\"}}] {{or 1 (index .L 9)}}", R"({"L":[]})",
     "0 2 x [] 1"},
    {"25", txt,
     "{{not 0}} {{len \"héllo\"}} {{index .M \"k\"}} {{index .G 1 0}} {{index \"abc\" 1}} {{slice \"abcde\" 1 3}} "
     "{{slice .G 1}}",
     R"({"M":{"k":"v"},"G":[[1],[2,3]]})", "true 6 v 2 98 bc [[2 3]]"},
    {"26", txt,
     "{{print 1 2 \"a\" \"b\" 3}}|{{println \"a\" 1}}|{{printf \"%5.1f|%-3d|%x|%q\" 3.14159 7 255 \"a\"}}|{{printf "
     "\"%d\" \"x\"}}",
     "", "1 2ab3|a 1\n|  3.1|7  |ff|\"a\"|%!d(string=x)"},
    {"26b", txt, "{{printf \"%d %s\" 1}}|{{printf \"%d\" 1 2}}|{{printf \"%05d|%+d|%o|%b|%X|%c|%t|%e|%g\" 42 3 8 5 255 65 true 1234.5 0.5}}",
     "", "1 %!s(MISSING)|1%!(EXTRA int=2)|00042|+3|10|101|FF|A|true|1.234500e+03|0.5"},
    {"27a", txt, "{{html \"<a href='x'>&+\"}}", "", "&lt;a href=&#39;x&#39;&gt;&amp;+"},
    {"27b", txt, "{{js \"it's <b>\"}}", "", "it\\'s \\u003Cb\\u003E"},
    {"27c", txt, "{{urlquery \"a b&c\"}}", "", "a+b%26c"},
    {"28", txt, "{{eq 1 1}} {{eq \"a\" \"b\" \"a\"}} {{ne 1 2}} {{le 2 2}} {{gt \"b\" \"a\"}} {{ge 1 2}}", "",
     "true true true true true false"},
    {"29a", txt, "{{eq 1 \"1\"}}", "", "", "error calling eq: incompatible types for comparison"},
    {"29b", txt, "{{eq 1 1.0}}", "", "", "error calling eq: incompatible types for comparison"},
    {"29c", txt, "{{eq \"x\" 1 \"x\"}}", "", "", "error calling eq: incompatible types for comparison"},
    {"30a", txt, "{{lt true false}}", "", "", "error calling lt: invalid type for comparison"},
    {"30b", txt, "{{lt . .}}", "[1]", "", "error calling lt: invalid type for comparison"},
    {"30c", txt, "{{eq 1}}", "", "", "error calling eq: missing argument for comparison"},
    {"31a", txt, "{{index . 5}}", "[1]", "", "error calling index: index out of range: 5"},
    {"32a", txt, "{{nofn}}", "", "", "function \"nofn\" not defined"},
    {"32b", txt, "{{$x}}", "", "", "undefined variable \"$x\""},
    {"32c", txt, "{{end}}", "", "", "unexpected {{end}}"},
    {"32d", txt, "{{break}}", "", "", "{{break}} outside {{range}}"},
    {"32e", txt, "{{if}}{{end}}", "", "", "missing value for if"},
    {"32f", txt, "{{1 2}}", "", "", "can't give argument to non-function 1"},
    {"33a", htm, "<p>{{.X}}</p>", R"({"X":"<a href=\"x\">O'Reilly & co+</a>"})",
     "<p>&lt;a href=&#34;x&#34;&gt;O&#39;Reilly &amp; co&#43;&lt;/a&gt;</p>"},
    {"33b", htm, "<p>{{.X}}</p>", R"({"X":{"$html":"<b>hi</b>"}})", "<p><b>hi</b></p>"},
    {"33c", htm, "<p>{{.X}}</p>", "{}", "<p></p>"},
    {"33d", htm, "<p>{{.X}}</p>", R"({"X":["<a>",1]})", "<p>[&lt;a&gt; 1]</p>"},
    {"34", htm, "{{\"<a>\"}}|<a title=\"{{\"<a>\"}}\">|<a href=\"{{\"<a>\"}}\">|<script>{{\"<a>\"}}</script>", "",
     "&lt;a&gt;|<a title=\"&lt;a&gt;\">|<a href=\"%3ca%3e\">|<script>\"\\u003ca\\u003e\"</script>"},
    {"35a", htm, "<input value=\"{{.}}\">", R"("\"><script>")", "<input value=\"&#34;&gt;&lt;script&gt;\">"},
    {"35b", htm, "<a title='{{.}}'>", R"({"$html":"<b>x</b> &amp; y"})", "<a title='x &amp; y'>"},
    {"36a", htm, "<a title={{.}}>", R"("a b=c")", "<a title=a&#32;b&#61;c>"},
    {"36b", htm, "<a title={{.}}>", R"("")", "<a title=ZgotmplZ>"},
    {"37a", htm, "<input {{.}}>", R"("checked")", "<input checked>"},
    {"37b", htm, "<input {{.}}>", R"("onclick")", "<input ZgotmplZ>"},
    {"37c", htm, "<input {{.}}>", R"J({"$attr":"onclick=\"f()\""})J", "<input onclick=\"f()\">"},
    {"38a", htm, "<a href=\"{{.}}\">", R"J("javascript:alert(1)")J", "<a href=\"#ZgotmplZ\">"},
    {"38b", htm, "<a href=\"{{.}}\">", R"("JavaScript:x")", "<a href=\"#ZgotmplZ\">"},
    {"38c", htm, "<a href=\"{{.}}\">", R"("tel:1")", "<a href=\"#ZgotmplZ\">"},
    {"38d", htm, "<a href=\"{{.}}\">", R"("mailto:a@b.c")", "<a href=\"mailto:a@b.c\">"},
    {"38e", htm, "<a href=\"{{.}}\">", R"J({"$url":"javascript:f()"})J", "<a href=\"javascript:f%28%29\">"},
    {"39a", htm, "<a href=\"{{.}}\">", R"("/x y?a=1&b=<2>+")", "<a href=\"/x%20y?a=1&amp;b=%3c2%3e&#43;\">"},
    {"39b", htm, "<a href=\"{{.}}\">", R"J("https://e.com/()\"")J", "<a href=\"https://e.com/%28%29%22\">"},
    {"40a", htm, "<a href=\"/s?q={{.}}\">", R"("a b&c+d'")", "<a href=\"/s?q=a%20b%26c%2bd%27\">"},
    {"40b", htm, "<img src=\"/i/{{.}}\">", R"("javascript:x")", "<img src=\"/i/javascript:x\">"},
    {"41a", htm, "<a data-href=\"{{.}}\">", R"("javascript:x")", "<a data-href=\"#ZgotmplZ\">"},
    {"41b", htm, "<a my:href=\"{{.}}\">", R"("javascript:x")", "<a my:href=\"#ZgotmplZ\">"},
    {"41c", htm, "<a xmlns:t=\"{{.}}\">", R"("javascript:x")", "<a xmlns:t=\"#ZgotmplZ\">"},
    {"41d", htm, "<a data-x=\"{{.}}\">", R"("javascript:x")", "<a data-x=\"javascript:x\">"},
    {"42", htm, "<a href=\"{{if .C}}/p/{{else}}/s?q={{end}}{{.X}}\">", "{}", "",
     "ambiguous context within a URL"},
    {"43a", htm, "<script>var x = {{.V}};</script>", R"({"V":"</script>\"'"})",
     "<script>var x = \"\\u003c/script\\u003e\\\"'\";</script>"},
    {"43b", htm, "<script>var x = {{.V}};</script>", R"({"V":42})", "<script>var x =  42 ;</script>"},
    {"43c", htm, "<script>var x = {{.V}};</script>", R"({"V":{"b":[1],"a":true}})",
     "<script>var x = {\"a\":true,\"b\":[1]};</script>"},
    {"43d", htm, "<script>var x = {{.V}};</script>", "{}", "<script>var x =  null ;</script>"},
    {"44", htm, "<script>var s = \"{{.}}\";</script>", R"("a\"b'</script>\\")",
     "<script>var s = \"a\\u0022b\\u0027\\u003c\\/script\\u003e\\\\\";</script>"},
    {"45a", htm, "<button onclick=\"f({{.}})\">", R"("it's")", "<button onclick=\"f(&#34;it&#39;s&#34;)\">"},
    {"45b", htm, "<script>r = /{{.}}/;</script>", R"("a.b*")", "<script>r = /a\\.b\\*/;</script>"},
    {"45c", htm, "<script>r = /{{.}}/;</script>", R"("")", "<script>r = /(?:)/;</script>"},
    {"46a", htm, "<script>{{.}}</script>", R"("<body>")", "<script>\"\\u003cbody\\u003e\"</script>"},
    {"46b", htm, "<script type=\"text/template\">{{.}}</script>", R"("<body>")",
     "<script type=\"text/template\">&lt;body&gt;</script>"},
    {"47a", htm, "<p style=\"color: {{.}}\">", R"("red")", "<p style=\"color: red\">"},
    {"47b", htm, "<p style=\"color: {{.}}\">", R"("red;x:y")", "<p style=\"color: ZgotmplZ\">"},
    {"47c", htm, "<style>p{font-family:\"{{.}}\"}</style>", R"("a\"b<c")",
     "<style>p{font-family:\"a\\22 b\\3c c\"}</style>"},
    {"48a", htm, "<title>{{.}}</title>", R"("<b>a&amp;</b>")", "<title>&lt;b&gt;a&amp;amp;&lt;/b&gt;</title>"},
    {"48b", htm, "<title>{{.}}</title>", R"({"$html":"<b>a&amp;</b>"})", "<title>&lt;b&gt;a&amp;&lt;/b&gt;</title>"},
    {"48c", htm, "<textarea>{{.}}</textarea>", R"({"$html":"<b>a&amp;</b>"})",
     "<textarea>&lt;b&gt;a&amp;&lt;/b&gt;</textarea>"},
    {"49a", htm, "a < b <!-- c {{.}} --> <br>", R"("x")", "a &lt; b  <br>"},
    {"49b", htm, "<?xml v=\"1\"?>", "", "&lt;?xml v=\"1\"?>"},
    {"49c", htm, "<!DOCTYPE html><p>", "", "<!DOCTYPE html><p>"},
    {"50", htm, "<script>a=1;/* c */b=2;// d\n</script>", "", "<script>a=1; b=2;\n</script>"},
    {"51a", htm, "{{if .C}}<img src=\"{{end}}{{.X}}", "{}", "", "{{if}} branches end in different contexts"},
    {"51b", htm, "<script {{if .T}}type=\"{{.T}}\"{{end}}></script>", "{}", "",
     "{{if}} branches end in different contexts"},
    {"52a", htm, "<img alt={{with .A}}{{.}}{{end}}>", R"({"A":"x y"})", "<img alt=x&#32;y>"},
    {"52b", htm, "<img alt={{with .A}}{{.}}{{end}}>", R"({"A":""})", "<img alt=>"},
    {"53", htm, "<script>var a = [{{range .}}\"{{.}},{{end}}]</script>", "[]", "", "on range loop re-entry"},
    {"54a", htm, "<div title=\"x", "", "", "ends in a non-text context"},
    {"54b", htm, "<textarea/>", "", "", "ends in a non-text context"},
    {"54c", htm, "<style>{{.}}", "", "", "ends in a non-text context"},
    {"55", htm, "{{define \"A\"}}href=\"{{.}}\"{{end}}<a {{template \"A\" .}}>go</a>", R"("javascript:x")",
     "<a href=\"#ZgotmplZ\">go</a>"},
    {"56", htm,
     "{{define \"T\"}}{{.}}{{end}}<p>{{template \"T\" .}}</p><a href=\"/?q={{template \"T\" .}}\">.</a>",
     R"("a b&<")", "<p>a b&amp;&lt;</p><a href=\"/?q=a%20b%26%3c\">.</a>"},
    {"57a", htm, "<p>{{template \"nope\"}}</p>", "", "", "no such template \"nope\""},
    {"57b", htm, "{{. | html | printf \"%s\"}}", "", "", "predefined escaper \"html\" disallowed"},
};

// Options for plain-text mode, for the tests that build a Set themselves instead of going through
// tmpltest::run.
tavro::tmpl::Options text_options() {
  tavro::tmpl::Options o;
  o.mode = txt;
  return o;
}

// Value-parameterized fixture: GetParam gives each generated test one row of kCases.
class Checklist : public testing::TestWithParam<Case> {};

// An error row passes when its text appears anywhere in the error, so a location prefix may come
// before it. A success row needs an empty error and exactly the wanted output.
TEST_P(Checklist, Case) {
  const Case& c = GetParam();
  auto o = tmpltest::run(c.mode, c.tmpl, c.data);
  if (c.err) {
    // Both error and output are printed, so a row that wrongly succeeds shows what it produced.
    EXPECT_NE(o.err.find(c.err), std::string::npos) << "error: [" << o.err << "] output: [" << o.out << "]";
  } else {
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, c.want);
  }
}

// The name generator prefixes each id with "c", so row 8a runs as Language/Checklist.Case/c8a;
// gtest fails on duplicate names or names with other characters.
INSTANTIATE_TEST_SUITE_P(Language, Checklist, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string("c") + i.param.id; });

// With [[ and ]] as delimiters, {{.A}} is plain text and is copied unchanged. "[[-" trims the
// space before the action and "-]]" trims the space before y, so " x" joins y: the result is "1
// {{.A}} xy".
TEST(ChecklistSpecial, CustomDelimiters) {
  tavro::tmpl::Options o;
  o.left_delim = "[[";
  o.right_delim = "]]";
  auto r = tmpltest::run(txt, "[[.A]] {{.A}} [[- \" x\" -]] y", R"({"A":1})", o);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "1 {{.A}} xy");
}

// The block both defines "c" with body "def" and calls it. A later parse whose text holds only a
// define of "c" replaces that body but keeps the body of "t", so "t" then renders the new "c".
TEST(ChecklistSpecial, BlockOverriddenByLaterDefine) {
  tavro::tmpl::Set set(text_options());
  // parse gives a false value on success, which ASSERT_FALSE requires before rendering.
  ASSERT_FALSE(set.parse("t", "<{{block \"c\" .}}def{{end}}>"));
  EXPECT_EQ(*set.render("t", tmpltest::data_of(R"("v")")), "<def>");
  ASSERT_FALSE(set.parse("t", "{{define \"c\"}}[{{.}}]{{end}}"));
  EXPECT_EQ(*set.render("t", tmpltest::data_of(R"("v")")), "<[v]>");
}

// A redefinition whose body is only spaces and a comment counts as empty and leaves the earlier
// body of "c" in place, so rendering "c" still gives "x".
TEST(ChecklistSpecial, EmptyRedefinitionKeepsBody) {
  tavro::tmpl::Set set(text_options());
  ASSERT_FALSE(set.parse("a", "{{define \"c\"}}x{{end}}"));
  ASSERT_FALSE(set.parse("b", "{{define \"c\"}}  {{/**/}}{{end}}"));
  EXPECT_EQ(*set.render("c", {}), "x");
}

// With missing_key_error set, reading an absent key stops execution with this error instead of
// printing "<no value>" as row 21a does.
TEST(ChecklistSpecial, MissingKeyError) {
  tavro::tmpl::Options o;
  o.missing_key_error = true;
  auto r = tmpltest::run(txt, "{{.X}}|{{print .X}}", "{}", o);
  EXPECT_NE(r.err.find("map has no entry for key \"X\""), std::string::npos) << r.err;
}

// An object whose method fails, to check the error names the node and the method.
class Failing : public tavro::tmpl::Object {
 public:
  std::string type_name() const override { return "main.Failing"; }
  // Only "Fail" resolves; any other name gets null. The Method is a function-local static, so the
  // returned pointer stays valid after the call.
  const tavro::tmpl::Method* method(std::string_view name) const override {
    // The callable throws FuncError, which execution reports after "error calling Fail:".
    static const tavro::tmpl::Method fail{"Fail", 0, [](const Object&, std::span<const tavro::tmpl::Value>)
                                                         -> tavro::tmpl::Value { throw tavro::tmpl::FuncError("boom"); }};
    return name == "Fail" ? &fail : nullptr;
  }
};

TEST(ChecklistSpecial, FailingMethod) {
  tavro::tmpl::Set set(text_options());
  ASSERT_FALSE(set.parse("t", "a{{.Fail}}b"));
  std::string out;
  // execute writes into out as it runs and returns the error; the object reaches the template as a
  // shared pointer wrapped in a Value.
  auto err = set.execute(out, "t", tavro::tmpl::Value(std::make_shared<Failing>()));
  // The prefix gives the template name and the position in its source, and <.Fail> names the node
  // that failed.
  EXPECT_EQ(err.message(), "template: t:1:3: executing \"t\" at <.Fail>: error calling Fail: boom");
  EXPECT_EQ(out, "a");  // output before the error stays
}

}  // namespace
