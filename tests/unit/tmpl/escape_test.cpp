// Contextual escaping beyond the checklist: one table per context family, plus the rules that
// tie contexts together (called templates, loops, predefined escapers).
#include "harness.h"

namespace escape_test {  // named: its program compiles several files as one unit

using tmpltest::Mode;

// One escaping case: id names the test instance; data is JSON text, and empty means no data; a
// non-null err means only that substring is checked and want is ignored.
struct Case {
  const char* id;
  std::string_view tmpl;
  const char* data;
  std::string_view want;
  const char* err = nullptr;
};

// Every row runs in HTML mode, and the same value is escaped according to where the action sits:
// "/a b" becomes /a%20b in an href. Unsafe URLs such as javascript: or data: are replaced by
// #ZgotmplZ, and rejected attribute names or CSS values by ZgotmplZ. The rows also show that an
// object with a $html, $js, $jsstr or $css key prints unescaped in its matching context, while
// $url in plain text is still escaped. Rows whose err is set must fail with that message.
const Case kCases[] = {
    // Text and markup injection.
    {"text_null_byte", "<b>{{.}}</b>", R"J("a\u0000b")J", "<b>a\xEF\xBF\xBD" "b</b>"},
    {"text_safe_in_text", "{{.}}", R"J({"$html":"<i>ok</i>"})J", "<i>ok</i>"},
    {"text_safe_url_in_text", "{{.}}", R"J({"$url":"<x>"})J", "&lt;x&gt;"},
    {"html_builtin_merged", "<b>{{. | html}}</b>", R"J("<a>+")J", "<b>&lt;a&gt;+</b>"},
    {"html_builtin_args", "<b>{{html . \"&\"}}</b>", R"J("<")J", "<b>&lt;&amp;</b>"},
    {"urlquery_in_query", "<a href=\"/?q={{. | urlquery}}\">", R"J("a b&c")J", "<a href=\"/?q=a&#43;b%26c\">"},
    // Attributes.
    {"attr_single_quote", "<a title='{{.}}'>", R"J("it's")J", "<a title='it&#39;s'>"},
    {"attr_unquoted_backtick", "<a title={{.}}>", R"J("a`b")J", "<a title=a&#96;b>"},
    {"attr_name_from_value", "<a {{.}}=\"x\">", R"J("title")J", "<a title=\"x\">"},
    {"attr_name_href_rejected", "<a {{.}}=\"x\">", R"J("href")J", "<a ZgotmplZ=\"x\">"},
    {"attr_name_dash_rejected", "<a {{.}}>", R"J("data-x")J", "<a ZgotmplZ>"},
    {"attr_value_after_entity", "<a onclick=\"alert(&quot;{{.}}&quot;)\">", R"J("x\"y")J",
     "<a onclick=\"alert(&quot;x\\u0022y&quot;)\">"},
    {"unquoted_html_disallowed", "<a title={{. | html}}>", R"J("x")J", "", "predefined escaper \"html\" disallowed"},
    {"quote_in_unquoted_attr", "<a title=x\"y>", "", "", "in unquoted attr"},
    {"quote_in_attr_name", "<a ti\"tle=x>", "", "", "in attribute name"},
    // URLs.
    {"url_unquoted", "<a href={{.}}>", R"J("/a b")J", "<a href=/a%20b>"},
    {"url_fragment", "<a href=\"#{{.}}\">", R"J("a b/c")J", "<a href=\"#a%20b%2fc\">"},
    {"url_data_scheme", "<img src=\"{{.}}\">", R"J("data:text/html,x")J", "<img src=\"#ZgotmplZ\">"},
    {"url_query_scheme_like", "<a href=\"{{.}}\">", R"J("?a:b")J", "<a href=\"#ZgotmplZ\">"},
    {"url_relative_colon_after_slash", "<a href=\"{{.}}\">", R"J("/a:b")J", "<a href=\"/a:b\">"},
    {"url_keeps_valid_escapes", "<a href=\"{{.}}\">", R"J("/a%20b%zz")J", "<a href=\"/a%20b%25zz\">"},
    {"url_in_custom_attr", "<a fooUrl=\"{{.}}\">", R"J("javascript:x")J", "<a fooUrl=\"#ZgotmplZ\">"},
    {"srcset_filtered", "<img srcset=\"{{.}}\">", R"J("/a.png 1x, javascript:x 2x")J",
     "<img srcset=\"/a.png 1x,#ZgotmplZ\">"},
    {"srcset_url_value", "<img srcset=\"{{.}} 2x\">", R"J("/a(b).png")J", "<img srcset=\"/a%28b%29.png 2x\">"},
    // Scripts.
    {"js_single_quoted", "<script>var s = '{{.}}';</script>", R"J("'</")J", "<script>var s = '\\u0027\\u003c\\/';</script>"},
    {"js_list_value", "<script>var a = {{.}};</script>", R"J(["<b>",1.5,null])J",
     "<script>var a = [\"\\u003cb\\u003e\",1.5,null];</script>"},
    {"js_safe_js", "<script>{{.}}</script>", R"J({"$js":"f(1)"})J", "<script>f(1)</script>"},
    {"js_safe_jsstr", "<script>var s = {{.}};</script>", R"J({"$jsstr":"a\\u0022"})J",
     "<script>var s = \"a\\u0022\";</script>"},
    {"js_bool_padded", "<script>if({{.}}){}</script>", "true", "<script>if( true ){}</script>"},
    {"js_line_separator", "<script>var s = \"{{.}}\";</script>", R"J("a\u2028b")J", "<script>var s = \"a\\u2028b\";</script>"},
    {"js_regexp_after_return", "<script>function f(){return /{{.}}/}</script>", R"J("a+")J",
     "<script>function f(){return /a\\u002b/}</script>"},
    {"js_division_not_regexp", "<script>var x = a / {{.}};</script>", "2", "<script>var x = a /  2 ;</script>"},
    {"js_template_literal", "<script>var s = `{{.}}`;</script>", R"J("x")J", "", "appears in a JS template literal"},
    {"js_action_after_backslash", "<script>var s = \"\\{{.}}\";</script>", R"J("x")J", "",
     "unfinished escape sequence in JS string"},
    {"js_action_in_regexp_class", "<script>var r = /[{{.}}]/;</script>", R"J("x")J", "", "unfinished JS regexp charset"},
    {"js_script_end_in_string", "<script>var s = \"</script><p>{{.}}", R"J("<b>")J", "<script>var s = \"</script><p>&lt;b&gt;"},
    {"js_comment_action", "<script>/* {{.}} */x</script>", R"J("y")J", "<script>  x</script>"},
    {"js_json_type_is_js", "<script type=\"application/ld+json\">{{.}}</script>", R"J({"a":"<"})J",
     "<script type=\"application/ld+json\">{\"a\":\"\\u003c\"}</script>"},
    {"onload_unquoted", "<body onload={{.}}>", R"J("x y")J", "<body onload=&#34;x&#32;y&#34;>"},
    // Styles.
    {"css_expression", "<p style=\"width: {{.}}\">", R"J("expression(alert(1))")J", "<p style=\"width: ZgotmplZ\">"},
    {"css_double_dash", "<p style=\"x: {{.}}\">", R"J("a--b")J", "<p style=\"x: ZgotmplZ\">"},
    {"css_safe_value", "<p style=\"{{.}}\">", R"J({"$css":"color: red; x: y"})J", "<p style=\"color: red; x: y\">"},
    {"css_url", "<style>p{background:url({{.}})}</style>", R"J("javascript:x")J",
     "<style>p{background:url(#ZgotmplZ)}</style>"},
    {"css_url_quoted", "<style>p{background:url('/i/{{.}}')}</style>", R"J("a b')")J",
     "<style>p{background:url('/i/a%20b%27%29')}</style>"},
    {"css_comment_removed", "<style>/* c */p{}</style>", "", "<style> p{}</style>"},
    {"css_number_value", "<p style=\"width: {{.}}px\">", "10", "<p style=\"width: 10px\">"},
    // RCDATA and comments.
    {"textarea_tags", "<textarea>{{.}}</textarea>", R"J("</textarea><script>")J",
     "<textarea>&lt;/textarea&gt;&lt;script&gt;</textarea>"},
    {"title_literal_lt", "<title>a<b</title>", "", "<title>a&lt;b</title>"},
    {"html_comment_text_removed", "a<!-- secret -->b", "", "ab"},
    // Branches, loops and calls.
    {"with_else_same_context", "<a href=\"{{with .U}}{{.}}{{else}}/{{end}}\">", R"J({"U":"javascript:x"})J",
     "<a href=\"#ZgotmplZ\">"},
    {"range_in_attr", "<a class=\"{{range .}}{{.}} {{end}}\">", R"J(["a","<b>"])J", "<a class=\"a &lt;b&gt; \">"},
    {"range_break_context", "{{range .}}<a title=\"{{if .}}{{break}}{{end}}\">{{end}}", "[0,1]", "", "at range loop break"},
    {"template_in_two_contexts", "{{define \"v\"}}{{.}}{{end}}<p>{{template \"v\" .}}</p><script>{{template \"v\" .}}</script>",
     R"J("<x>")J", "<p>&lt;x&gt;</p><script>\"\\u003cx\\u003e\"</script>"},
    {"template_fragment_used_in_attr_only",
     "{{define \"u\"}}{{.}}{{end}}<a href=\"{{template \"u\" .}}\">{{template \"u\" .}}</a>", R"J("javascript:x")J",
     "<a href=\"#ZgotmplZ\">javascript:x</a>"},
    {"recursive_template", "{{define \"r\"}}{{if .}}<i>{{index . 0}}</i>{{template \"r\" slice . 1}}{{end}}{{end}}{{template \"r\" .}}",
     R"J(["a","<"])J", "<i>a</i><i>&lt;</i>"},
    {"recursive_unresolvable", "{{define \"r\"}}<a href=\"{{template \"r\"}}{{end}}{{template \"r\"}}", "", "",
     "html/template:"},
    {"variable_decl_prints_nothing", "<a href=\"{{$x := .}}/{{$x}}\">", R"J("a b")J", "<a href=\"/a%20b\">"},
};

// Has no members of its own; it only carries the Case parameter for TEST_P.
class Escaping : public testing::TestWithParam<Case> {};

// Error rows print both the error and any partial output on failure; success rows must give an
// empty error and the exact output.
TEST_P(Escaping, Case) {
  const Case& c = GetParam();
  auto o = tmpltest::run(Mode::HTML, c.tmpl, c.data);
  if (c.err) {
    EXPECT_NE(o.err.find(c.err), std::string::npos) << "error: [" << o.err << "] output: [" << o.out << "]";
  } else {
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, c.want);
  }
}

// Each case is named by its id, so ids must be unique and use only letters, digits and
// underscores, as gtest requires of test names.
INSTANTIATE_TEST_SUITE_P(Contexts, Escaping, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.id); });

TEST(EscapingErrors, FormatNamesTemplateAndPosition) {
  auto o = tmpltest::run(Mode::HTML, "<p>\n<a href=\"{{if .C}}/p/{{else}}/s?q={{end}}{{.X}}\">", "{}");
  EXPECT_EQ(o.err, "html/template:t:2:43: {{.X}} appears in an ambiguous context within a URL");
  auto e = tmpltest::run(Mode::HTML, "<div title=\"x", "");
  // The attribute quote is never closed; rfind with position 0 checks that the message starts with
  // the context description.
  EXPECT_EQ(e.err.rfind("html/template:t: ends in a non-text context: {stateAttr delimDoubleQuote", 0), 0u) << e.err;
}

TEST(EscapingErrors, FragmentTemplatesStillUsableFromCallers) {
  // "frag" cannot run on its own (it ends inside a tag), but a page that calls it can.
  tavro::tmpl::Set set;
  // frag ends inside an href value, but page calls it from within that attribute and then closes
  // the quote itself.
  ASSERT_FALSE(set.parse("page", "{{define \"frag\"}}<a href=\"{{.}}{{end}}{{template \"frag\" .}}\">x</a>"));
  std::string out;
  // Escaping frag in the caller's URL context turns "/a b" into /a%20b.
  EXPECT_FALSE(set.execute(out, "page", tmpltest::data_of(R"J("/a b")J")));
  EXPECT_EQ(out, "<a href=\"/a%20b\">x</a>");
  out.clear();
  // Run on its own, frag leaves the output inside a tag, so it fails with the non-text-context
  // error.
  auto err = set.execute(out, "frag", tmpltest::data_of(R"J("/")J"));
  EXPECT_NE(err.message().find("ends in a non-text context"), std::string::npos) << err.message();
}

TEST(EscapingErrors, NoParseAfterExecute) {
  tavro::tmpl::Set set;
  ASSERT_FALSE(set.parse("t", "x"));
  ASSERT_TRUE(set.render("t", {}).ok());
  // Once a set has executed in HTML mode, any further parse is refused.
  EXPECT_EQ(set.parse("u", "y").message(), "html/template: cannot Parse after Execute");
}

}  // namespace
