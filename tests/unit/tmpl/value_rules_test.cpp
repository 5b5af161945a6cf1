// How values reach the output in the corners: null values passed on, the operands of the
// predefined escapers, floats in scripts, non-printing characters, unquoted attribute values
// and the CSS value filter.
#include "harness.h"

namespace value_rules_test {  // named: its program compiles several files as one unit

using tmpltest::Mode;

constexpr Mode txt = Mode::Text;
constexpr Mode htm = Mode::HTML;

struct Case {
  const char* id;
  Mode mode;
  std::string_view tmpl;
  const char* data;
  std::string_view want;
  const char* err = nullptr;  // a required part of the error, when one is expected
};

void check(const Case& c) {
  auto o = tmpltest::run(c.mode, c.tmpl, c.data);
  if (c.err) {
    EXPECT_NE(o.err.find(c.err), std::string::npos) << c.id << ": error [" << o.err << "] output [" << o.out << "]";
  } else {
    EXPECT_EQ(o.err, "") << c.id;
    EXPECT_EQ(o.out, c.want) << c.id;
  }
}

// A null that has gone through a pipeline is "no value": its fields are no value too. Only a
// field chain straight through a null field is an error.
const Case kNullPassedOn[] = {
    {"template_arg_txt", txt, "{{template \"T\" .a}}{{define \"T\"}}[{{.b}}]{{end}}", R"J({"a":null})J",
     "[<no value>]"},
    {"template_arg_htm", htm, "{{template \"T\" .a}}{{define \"T\"}}[{{.b}}]{{end}}", R"J({"a":null})J", "[]"},
    {"template_arg_root", txt, "{{template \"T\" .a}}{{define \"T\"}}[{{$.b}}|{{.}}]{{end}}", R"J({"a":null})J",
     "[<no value>|<no value>]"},
    {"variable_txt", txt, "{{$v := .a}}{{$v.b}}|{{$v}}|{{print $v}}", R"J({"a":null})J", "<no value>|<no value>|<nil>"},
    {"variable_htm", htm, "{{$v := .a}}[{{$v.b}}]", R"J({"a":null})J", "[]"},
    {"block_arg_txt", txt, "{{block \"B\" .c}}[{{.d}}]{{end}}", R"J({"c":null})J", "[<no value>]"},
    {"block_arg_htm", htm, "{{block \"B\" .c}}[{{.d}}]{{end}}", R"J({"c":null})J", "[]"},
    {"parenthesised", txt, "{{(.a).b}}", R"J({"a":null})J", "<no value>"},
    {"function_result", txt, "{{(index .l 0).b}}", R"J({"l":[null]})J", "<no value>"},
    {"direct_chain_fails", txt, "{{.a.b}}", R"J({"a":null})J", "", "nil pointer evaluating interface {}.b"},
    {"range_element_fails", txt, "{{range .l}}{{.b}}{{end}}", R"J({"l":[null]})J", "",
     "nil pointer evaluating interface {}.b"},
};

// {{html x...}} and {{urlquery x...}} in HTML mode join their operands as print does (nil is
// "<nil>", a blank between two non-text operands); text mode and the piped form show a missing
// value as "<no value>".
const Case kPredefinedEscaperOperands[] = {
    {"html_mode", htm, "{{html .x}}|{{urlquery .x}}|{{html 1 .x}}|<i srcset=\"{{html .x}}\">", "{}",
     "&lt;nil&gt;|%3Cnil%3E|1 &lt;nil&gt;|<i srcset=\"%3cnil%3e\">"},
    {"html_mode_null", htm, "{{html .x}}", R"J({"x":null})J", "&lt;nil&gt;"},
    {"html_mode_texts_joined", htm, "{{html \"<\" 1 2 \"b\"}}", "", "&lt;1 2b"},
    {"html_mode_piped", htm, "{{.x | html}}", "{}", "&lt;no value&gt;"},
    {"text_mode", txt, "{{html .x}}|{{urlquery .x}}|{{html 1 .x}}|{{js .x}}", "{}",
     "&lt;no value&gt;|%3Cno+value%3E|1&lt;no value&gt;|\\u003Cno value\\u003E"},
    {"print_shows_nil", htm, "{{print .x}}|{{print 1 .x}}", "{}", "&lt;nil&gt;|1 &lt;nil&gt;"},
};

// Numbers in scripts are JSON numbers: plain decimals for 1e-6 <= |x| < 1e21, exponent form
// outside (without a leading zero in a negative exponent).
const Case kScriptFloats[] = {
    {"array", htm, "<script>var x = [{{.a}},{{.b}},{{.c}}];</script>", R"J({"a":1000000.0,"b":1e-06,"c":1e20})J",
     "<script>var x = [ 1000000 , 0.000001 , 100000000000000000000 ];</script>"},
    {"bounds", htm, "<script>f({{.a}},{{.b}},{{.c}},{{.d}})</script>",
     R"J({"a":1e21,"b":9.99e-7,"c":-2.5e-7,"d":123456789012345680000.0})J",
     "<script>f( 1e+21 , 9.99e-7 , -2.5e-7 , 123456789012345680000 )</script>"},
    {"list_and_map", htm, "<script>var x = {{.}};</script>", R"J({"l":[1000000.0,1e-7],"m":{"k":1e20}})J",
     "<script>var x = {\"l\":[1000000,1e-7],\"m\":{\"k\":100000000000000000000}};</script>"},
    {"event_attribute", htm, "<a onclick=\"f({{.}})\">", "1000000.0", "<a onclick=\"f( 1000000 )\">"},
    {"fractions_and_zero", htm, "<script>f({{.a}},{{.b}},{{.c}},{{.d}})</script>",
     R"J({"a":0.1,"b":-1.5,"c":-0.0,"d":0.0})J", "<script>f( 0.1 , -1.5 , -0 , 0 )</script>"},
};

// Characters that do not print (separators other than the blank, format characters,
// noncharacters, unassigned code points) are escaped by js and %q; printable ones are kept.
const Case kNonPrinting[] = {
    {"issue_example", txt, "{{js .s}}|{{printf \"%q\" .t}}", R"J({"s":"\u00a0\u200b\ufeff","t":"\u2028\u00a0"})J",
     "\\u00A0\\u200B\\uFEFF|\"\\u2028\\u00a0\""},
    {"noncharacters_and_unassigned", txt, "{{js .}}|{{printf \"%q\" .}}", R"J("\uffff\ufdd0\ud7ff\u0085")J",
     "\\uFFFF\\uFDD0\\uD7FF\\u0085|\"\\uffff\\ufdd0\\ud7ff\\u0085\""},
    {"astral", txt, "{{js .}}|{{printf \"%q\" .}}", R"J("\ud83d\ude00\udb40\udc01")J",
     "\xF0\x9F\x98\x80\\uE0001|\"\xF0\x9F\x98\x80\\U000e0001\""},
    {"printable_kept", txt, "{{js .}}|{{printf \"%q\" .}}", R"J("h\u00e9\u4e16\ufffd")J",
     "h\xC3\xA9\xE4\xB8\x96\xEF\xBF\xBD|\"h\xC3\xA9\xE4\xB8\x96\xEF\xBF\xBD\""},
    {"invalid_byte", txt, "{{js \"a\\xffb\"}}|{{printf \"%q\" \"a\\xffb\"}}", "", "a\xFF" "b|\"a\\xffb\""},
    {"controls", txt, "{{js .}}|{{printf \"%q\" .}}", R"J("\u0001\n\u007f")J",
     "\\u0001\\u000A\x7F|\"\\x01\\n\\x7f\""},
};

// Unquoted attribute values also spell out the noncharacters U+FDD0..U+FDEF and
// U+FFF0..U+FFFF, and an invalid byte as U+FFFD; quoted values keep them.
const Case kUnquotedAttr[] = {
    {"noncharacters", htm, "<a title={{.s}}>", R"J({"s":"\uffff\ufdd0"})J", "<a title=&#xffff;&#xfdd0;>"},
    {"range_edges", htm, "<a title={{.}}>", R"J("\ufdcf\ufdef\ufdf0\uffef\ufff0")J",
     "<a title=\xEF\xB7\x8F&#xfdef;\xEF\xB7\xB0\xEF\xBF\xAF&#xfff0;>"},
    {"replacement_char", htm, "<a title={{.}}>", R"J("a\ufffdb")J", "<a title=a&#xfffd;b>"},
    {"invalid_byte", htm, "<a title={{\"a\\xffb c\"}}>", "", "<a title=a&#xfffd;b&#32;c>"},
    {"quoted_keeps_them", htm, "<a title=\"{{.}}\">", R"J("\uffff\ufdd0")J", "<a title=\"\xEF\xBF\xBF\xEF\xB7\x90\">"},
};

// In a CSS value, names are checked with hyphens dropped and case folded.
const Case kCssValueFilter[] = {
    {"moz_binding", htm, "<p style=\"x: {{.}}\">", R"J("-moz-binding")J", "<p style=\"x: ZgotmplZ\">"},
    {"moz_binding_mixed_case", htm, "<p style=\"x: {{.}}\">", R"J("-Moz-Binding")J", "<p style=\"x: ZgotmplZ\">"},
    {"moz_binding_plain", htm, "<p style=\"x: {{.}}\">", R"J("mozbinding")J", "<p style=\"x: ZgotmplZ\">"},
    {"expression_split", htm, "<p style=\"x: {{.}}\">", R"J("exp-ression")J", "<p style=\"x: ZgotmplZ\">"},
    {"expression_escaped", htm, "<style>p { x: {{.}} }</style>", R"J("\\65 xpression")J",
     "<style>p { x: ZgotmplZ }</style>"},
    {"vendor_prefix_passes", htm, "<p style=\"x: {{.}}\">", R"J("-moz-box")J", "<p style=\"x: -moz-box\">"},
    {"double_hyphen", htm, "<p style=\"x: {{.}}\">", R"J("a--b")J", "<p style=\"x: ZgotmplZ\">"},
};

TEST(ValueRules, NullPassedOnIsNoValue) {
  for (const auto& c : kNullPassedOn) check(c);
}

TEST(ValueRules, NullPassedOnWithMissingKeyError) {
  tavro::tmpl::Options opts;
  opts.missing_key_error = true;
  auto o = tmpltest::run(txt, "{{template \"T\" .a}}{{define \"T\"}}[{{.b}}]{{end}}", R"J({"a":null})J", opts);
  EXPECT_NE(o.err.find("nil data; no entry for key \"b\""), std::string::npos) << o.err;
}

TEST(ValueRules, PredefinedEscaperOperands) {
  for (const auto& c : kPredefinedEscaperOperands) check(c);
}

TEST(ValueRules, FloatsInScriptsAreJsonNumbers) {
  for (const auto& c : kScriptFloats) check(c);
}

TEST(ValueRules, NonPrintingCharactersAreEscaped) {
  for (const auto& c : kNonPrinting) check(c);
}

TEST(ValueRules, UnquotedAttributeNoncharacters) {
  for (const auto& c : kUnquotedAttr) check(c);
}

TEST(ValueRules, CssValueFilter) {
  for (const auto& c : kCssValueFilter) check(c);
}

}  // namespace

namespace value_sharing_test {

using tavro::tmpl::Map;
using tavro::tmpl::Value;

// A controller's data is lent to an execution, not copied: the output is what a copy gives, and
// a template that builds on the data changes a copy, never the lent map.
TEST(ValueSharing, ABorrowedMapRendersLikeACopyAndIsNeverWritten) {
  Map data;
  data["Title"] = Value("a <b>");
  data["Body"] = Value::html("<p>x</p>");
  tavro::tmpl::Options opts;
  opts.mode = tavro::tmpl::Mode::HTML;
  tavro::tmpl::Set set(opts);
  ASSERT_FALSE(set.parse("t", "<h1>{{.Title}}</h1>{{.Body}}{{.Missing}}"));
  auto lent = set.render("t", Value::borrowed(data));
  auto copied = set.render("t", Value(data));
  ASSERT_TRUE(lent.ok() && copied.ok());
  EXPECT_EQ(*lent, *copied);
  EXPECT_EQ(*lent, "<h1>a &lt;b&gt;</h1><p>x</p>");

  Value v = Value::borrowed(data);
  v.set("Title", Value("changed"));
  EXPECT_EQ(v.get("Title").str(), "changed");
  EXPECT_EQ(data["Title"].str(), "a <b>");
}

// A text shared with a cache keeps its owner alive and reads as the same bytes; trusting it as
// HTML (what str2html does) makes no copy.
TEST(ValueSharing, SharedTextsStayWithTheirOwner) {
  auto owner = std::make_shared<std::pair<int, std::string>>(1, "<em>kept</em>");
  Value text = Value::shared_text(std::shared_ptr<const std::string>(owner, &owner->second));
  const char* bytes = text.str().data();
  owner.reset();
  EXPECT_EQ(text.str(), "<em>kept</em>");
  Value safe = Value::trusted(tavro::tmpl::SafeKind::HTML, text);
  EXPECT_EQ(safe.kind(), tavro::tmpl::Kind::Safe);
  EXPECT_EQ(safe.str().data(), bytes);
  EXPECT_EQ(Value::trusted(tavro::tmpl::SafeKind::HTML, Value(3)).str(), "");
}

}  // namespace value_sharing_test
