// Attribute names: what a name taken from data may be, and how the value of an attribute is
// escaped for the type its name gives it (the data- and xmlns: prefixes, src/uri/url names).
#include "harness.h"

namespace attr_names_test {  // named: its program compiles several files as one unit

using tmpltest::Mode;

struct Case {
  const char* id;
  std::string_view tmpl;
  const char* data;
  std::string_view want;
};

// A name from data is accepted only when its value would be plain text; every other type
// (markup, URL, script, style, srcset and the "unsafe" attributes) becomes ZgotmplZ.
const Case kDynamicNames[] = {
    // Markup: a frame document from data would run its scripts.
    {"srcdoc_glued_to_tag", "<a{{$.f}}=\"\">", R"J({"f":"srcdoc"})J", "<aZgotmplZ=\"\">"},
    {"srcdoc_with_value", "<iframe {{.n}}=\"{{.v}}\">",
     R"J({"n":"srcdoc","v":"<script>alert(1)</script>"})J",
     "<iframe ZgotmplZ=\"&lt;script&gt;alert(1)&lt;/script&gt;\">"},
    {"srcdoc_upper_case", "<iframe {{.}}=\"\">", R"J("SrcDoc")J", "<iframe ZgotmplZ=\"\">"},
    // Unsafe attributes.
    {"value", "<input {{.}}=\"\">", R"J("value")J", "<input ZgotmplZ=\"\">"},
    {"type", "<input {{.}}=\"\">", R"J("type")J", "<input ZgotmplZ=\"\">"},
    {"rel", "<a {{.}}=\"\">", R"J("rel")J", "<a ZgotmplZ=\"\">"},
    {"content", "<meta {{.}}=\"\">", R"J("content")J", "<meta ZgotmplZ=\"\">"},
    {"sandbox", "<iframe {{.}}>", R"J("sandbox")J", "<iframe ZgotmplZ>"},
    {"method", "<form {{.}}=\"\">", R"J("method")J", "<form ZgotmplZ=\"\">"},
    {"form", "<input {{.}}=\"\">", R"J("form")J", "<input ZgotmplZ=\"\">"},
    {"formmethod", "<button {{.}}=\"\">", R"J("formmethod")J", "<button ZgotmplZ=\"\">"},
    {"formenctype", "<button {{.}}=\"\">", R"J("formenctype")J", "<button ZgotmplZ=\"\">"},
    {"formnovalidate", "<button {{.}}>", R"J("formnovalidate")J", "<button ZgotmplZ>"},
    {"novalidate", "<form {{.}}>", R"J("novalidate")J", "<form ZgotmplZ>"},
    {"charset", "<script {{.}}=\"\"></script>", R"J("charset")J", "<script ZgotmplZ=\"\"></script>"},
    {"language", "<script {{.}}=\"\"></script>", R"J("language")J", "<script ZgotmplZ=\"\"></script>"},
    {"pattern", "<input {{.}}=\"\">", R"J("pattern")J", "<input ZgotmplZ=\"\">"},
    {"async", "<script {{.}}></script>", R"J("async")J", "<script ZgotmplZ></script>"},
    {"defer", "<script {{.}}></script>", R"J("defer")J", "<script ZgotmplZ></script>"},
    {"crossorigin", "<img {{.}}>", R"J("crossorigin")J", "<img ZgotmplZ>"},
    {"enctype", "<form {{.}}=\"\">", R"J("enctype")J", "<form ZgotmplZ=\"\">"},
    {"keytype", "<keygen {{.}}=\"\">", R"J("keytype")J", "<keygen ZgotmplZ=\"\">"},
    {"challenge", "<keygen {{.}}=\"\">", R"J("challenge")J", "<keygen ZgotmplZ=\"\">"},
    // URL, script, style and srcset attributes.
    {"href", "<a {{.}}=\"\">", R"J("href")J", "<a ZgotmplZ=\"\">"},
    {"formaction", "<button {{.}}=\"\">", R"J("formaction")J", "<button ZgotmplZ=\"\">"},
    {"xmlns", "<svg {{.}}=\"\">", R"J("xmlns")J", "<svg ZgotmplZ=\"\">"},
    {"onclick", "<a {{.}}=\"\">", R"J("onclick")J", "<a ZgotmplZ=\"\">"},
    {"unlisted_handler", "<a {{.}}=\"\">", R"J("onpointerrawupdate")J", "<a ZgotmplZ=\"\">"},
    {"style", "<a {{.}}=\"\">", R"J("style")J", "<a ZgotmplZ=\"\">"},
    {"srcset", "<img {{.}}=\"\">", R"J("srcset")J", "<img ZgotmplZ=\"\">"},
    {"name_with_src", "<img {{.}}=\"\">", R"J("lowsrc")J", "<img ZgotmplZ=\"\">"},
    {"name_with_uri", "<a {{.}}=\"\">", R"J("profileuri")J", "<a ZgotmplZ=\"\">"},
    {"name_with_url", "<a {{.}}=\"\">", R"J("tweetUrl")J", "<a ZgotmplZ=\"\">"},
    // Plain attributes pass, lower-cased; srclang holds a language, not a URL.
    {"title", "<a {{.}}=\"{{.}}\">", R"J("title")J", "<a title=\"title\">"},
    {"upper_case_plain", "<a {{.}}=\"\">", R"J("TITLE")J", "<a title=\"\">"},
    {"glued_plain", "<a{{$.f}}=\"\">", R"J({"f":"title"})J", "<atitle=\"\">"},
    {"srclang", "<track {{.}}=\"en\">", R"J("srclang")J", "<track srclang=\"en\">"},
    {"unknown_plain", "<a {{.}}=\"\">", R"J("x1")J", "<a x1=\"\">"},
    {"completes_handler_name", "<a on{{.}}=\"{{.}}\">", R"J("click")J", "<a onclick=\"&#34;click&#34;\">"},
    // A trusted attribute from the program passes as it is.
    {"trusted_attr", "<iframe {{.}}>", R"J({"$attr":"srcdoc=\"&lt;b&gt;\""})J", "<iframe srcdoc=\"&lt;b&gt;\">"},
};

// The value of an attribute written in the template is escaped for its name's type.
const Case kValueTypes[] = {
    {"data_prefix_url", "<a data-href=\"{{.}}\">", R"J("javascript:x")J", "<a data-href=\"#ZgotmplZ\">"},
    {"data_prefix_script", "<a data-onclick=\"{{.}}\">", R"J("x")J", "<a data-onclick=\"&#34;x&#34;\">"},
    {"data_prefix_style", "<a data-style=\"{{.}}\">", R"J("red;x:y")J", "<a data-style=\"ZgotmplZ\">"},
    {"data_prefix_srcset", "<img data-srcset=\"{{.}}\">", R"J("javascript:x 2x")J", "<img data-srcset=\"#ZgotmplZ\">"},
    {"data_prefix_plain", "<a data-x=\"{{.}}\">", R"J("javascript:x")J", "<a data-x=\"javascript:x\">"},
    {"xmlns_prefix_is_url", "<svg xmlns:xlink=\"{{.}}\">", R"J("javascript:x")J",
     "<svg xmlns:xlink=\"#ZgotmplZ\">"},
    {"other_prefix_stripped", "<use xlink:href=\"{{.}}\">", R"J("javascript:x")J", "<use xlink:href=\"#ZgotmplZ\">"},
    {"prefix_then_data_stays_plain", "<a my:data-href=\"{{.}}\">", R"J("javascript:x")J",
     "<a my:data-href=\"javascript:x\">"},
    {"src_in_custom_name", "<img data-lowsrc=\"{{.}}\">", R"J("javascript:x")J", "<img data-lowsrc=\"#ZgotmplZ\">"},
    {"uri_in_custom_name", "<a data-uri=\"{{.}}\">", R"J("javascript:x")J", "<a data-uri=\"#ZgotmplZ\">"},
    {"url_in_custom_name", "<a tweetUrl=\"{{.}}\">", R"J("javascript:x")J", "<a tweetUrl=\"#ZgotmplZ\">"},
    {"srclang_is_plain", "<track srclang=\"{{.}}\">", R"J("javascript:x")J", "<track srclang=\"javascript:x\">"},
    // Markup and unsafe attributes written in the template hold escaped text.
    {"srcdoc_value_escaped", "<iframe srcdoc=\"{{.}}\">", R"J("<script>x</script>")J",
     "<iframe srcdoc=\"&lt;script&gt;x&lt;/script&gt;\">"},
    {"unsafe_value_escaped", "<input value=\"{{.}}\">", R"J("javascript:x\"")J",
     "<input value=\"javascript:x&#34;\">"},
};

void check(const Case& c) {
  auto o = tmpltest::run(Mode::HTML, c.tmpl, c.data);
  EXPECT_EQ(o.err, "") << c.id;
  EXPECT_EQ(o.out, c.want) << c.id;
}

TEST(AttributeNames, OnlyPlainNamesComeFromData) {
  for (const auto& c : kDynamicNames) check(c);
}

TEST(AttributeNames, ValueEscapingFollowsTheNamesType) {
  for (const auto& c : kValueTypes) check(c);
}

}  // namespace
