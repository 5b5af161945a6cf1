// The view function table entries, with the worked examples of their descriptions.
#include <date/tz.h>

#include <limits>

#include "harness.h"
#include "tavro/tmpl/funcs.h"
#include "tavro/tmpl/timefmt.h"

namespace {

using namespace tavro::tmpl;

// Uses a fresh set loaded with view_funcs for every call; a parse error is returned with a PARSE:
// prefix, and an execution error is appended after any partial output.
std::string run_view(std::string_view text, const Value& data, Mode mode = Mode::HTML) {
  Options o;
  o.mode = mode;
  Set set(o);
  set.funcs(view_funcs());
  if (auto err = set.parse("t", text)) return "PARSE: " + err.message();
  std::string out;
  if (auto err = set.execute(out, "t", data)) return out + "ERROR: " + err.message();
  return out;
}

// 2006-01-02 15:04:05.123 in UTC, the reference moment.
TimePoint reference() {
  using namespace std::chrono;
  // The reference moment 2006-01-02 15:04:05 UTC plus 123 ms, so the fractional-second layouts
  // have digits to show.
  return TimePoint(seconds(1136214245) + milliseconds(123));
}

// substr counts UTF-8 characters, not bytes: "héllo" is 5 characters in 6 bytes, so start 1 with
// length 3 gives "éll".
TEST(Substr, CountsCharactersAndWraps) {
  EXPECT_EQ(substr("héllo", 1, 3), "éll");
  EXPECT_EQ(substr("héllo", 0, 99), "héllo");
  EXPECT_EQ(substr("héllo", 7, 1), "l");
  EXPECT_EQ(substr("héllo", -3, 2), "hé");
  EXPECT_EQ(substr("héllo", 5, 2), "");
  EXPECT_EQ(substr("", 3, 1), "");
  EXPECT_EQ(substr("héllo", 1, -1), "");
  // The invalid byte 0xff counts as one character, so 1 to 3 takes 0xff, b and the emoji.
  EXPECT_EQ(substr("a\xff" "b😀c", 1, 3), "\xff" "b😀");  // an invalid byte counts as one character
  EXPECT_EQ(run_view("{{substr . 1 3}}", Value("héllo")), "éll");
}

// Lengths near or above 2^63, whether signed or unsigned, must take the rest of the string rather
// than overflow.
TEST(Substr, HugeLengthsTakeTheRest) {
  struct Case {
    Value start, length;
    std::string want;
  } cases[] = {
      {Value(std::int64_t{2}), Value(std::numeric_limits<std::int64_t>::max()), "llo"},
      {Value(std::int64_t{0}), Value(std::numeric_limits<std::int64_t>::max()), "héllo"},
      {Value(std::int64_t{4}), Value(std::numeric_limits<std::int64_t>::max() - 3), "o"},
      {Value(std::int64_t{2}), Value(std::uint64_t{1} << 63), "llo"},
      {Value(std::int64_t{1}), Value(std::numeric_limits<std::uint64_t>::max()), "éllo"},
      {Value(std::numeric_limits<std::uint64_t>::max()), Value(std::int64_t{1}), "h"},  // wraps: (2^64-1) mod 5 = 0
  };
  for (const auto& c : cases) {
    Value data;
    data.set("s", Value("héllo")).set("b", c.start).set("n", c.length);
    EXPECT_EQ(run_view("{{substr .s .b .n}}", data), c.want);
  }
}

TEST(DateFormat, ReferenceLayoutsAndLetters) {
  Value t(reference());
  struct {
    const char* tmpl;
    const char* want;
  } cases[] = {
      {"{{dateformat . \"2006-01-02 15:04:05\"}}", "2006-01-02 15:04:05"},
      {"{{dateformat . \"Mon Jan _2 3:4:5 PM MST -07:00 Z07:00 .000 .999\"}}", "Mon Jan  2 3:4:5 PM UTC +00:00 Z .123 .123"},
      {"{{dateformat . \"Monday, January 2 06 002\"}}", "Monday, January 2 06 002"},
      {"{{date . \"Y-m-d H:i\"}}", "2006-01-02 15:04"},
      {"{{date . \"y n j g G h a A s D l M F T P O\"}}", "06 1 2 3 15 03 pm PM 05 Mon Monday Jan January UTC +00:00 +0000"},
      {"{{date . \"r\"}}", "Mon, 02 Jan 2006 15:04:05 +0000"},
      {"{{date . \"d/m/Y 1\"}}", "02/01/2006 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_view(c.tmpl, t, Mode::Text), c.want) << c.tmpl;
  // A non-time argument must fail with the expected time.Time error.
  EXPECT_NE(run_view("{{date . \"Y\"}}", Value("x")).find("expected time.Time"), std::string::npos);
}

// Zones come from the date library's tz database: at 15:04 UTC, Chongqing (+8) shows 23:04 CST and
// New York (−5 in January) shows 10:04 EST.
TEST(DateFormat, TimeZones) {
  const date::time_zone* cq = date::locate_zone("Asia/Chongqing");
  EXPECT_EQ(format_time(reference(), cq, "2006-01-02 15:04:05 MST -0700"), "2006-01-02 23:04:05 CST +0800");
  const date::time_zone* ny = date::locate_zone("America/New_York");
  EXPECT_EQ(format_time(reference(), ny, "Jan 2 15:04 MST -07:00 Z0700"), "Jan 2 10:04 EST -05:00 -0500");
}

// compare compares trimmed printed forms, so 1 equals " 1 "; a missing .X compares equal to nil.
TEST(Compare, PrintedFormsTrimmed) {
  EXPECT_EQ(run_view("{{compare 1 \" 1 \"}} {{compare 1 2}} {{compare_not \"a\" \"b\"}} {{compare .X nil}}", Value()),
            "true false true true");
  // Only the missing .X counts as nil; 0 and the empty string both count as not nil.
  EXPECT_EQ(run_view("{{not_nil .X}} {{not_null 0}} {{not_nil \"\"}}", Value()), "false true true");
}

// html2str drops script and style contents along with their tags, and puts the text of each block
// element on its own line.
TEST(Html, ConversionsAndQuoting) {
  EXPECT_EQ(html2str("<P>Hello <B>world</B></P><script>alert(1)</script>"), "Hello\nworld");
  EXPECT_EQ(html2str("<p>para</p>\n\n<SCRIPT type=\"x\">var a = '<b>';</SCRIPT>"), "para");
  EXPECT_EQ(html2str("<style>p{}</style><div>a</div>  <div>b</div>"), "a\nb");
  // Blanks become &nbsp; before the trim, so only other white space is trimmed.
  EXPECT_EQ(htmlquote("\n <a href='x'>\"Tom & “Jerry”\"</a>\t"),
            "&nbsp;&lt;a&nbsp;href=&#39;x&#39;&gt;&quot;Tom&nbsp;&amp;&nbsp;&ldquo;Jerry&rdquo;&quot;&lt;/a&gt;");
  // Entities are decoded one level only, so &amp;amp; becomes &amp;; the trailing blank is
  // trimmed.
  EXPECT_EQ(htmlunquote("&lt;a&nbsp;href=&#39;x&#39;&gt;&quot;Tom&nbsp;&amp;amp;&ldquo;J&rdquo;&quot; "),
            "<a href='x'>\"Tom &amp;“J”\"");
  // str2html output is printed without escaping, while the same value printed plainly is escaped.
  EXPECT_EQ(run_view("<div>{{str2html .}}</div><p>{{.}}</p>", Value("<b>x</b>")), "<div><b>x</b></div><p>&lt;b&gt;x&lt;/b&gt;</p>");
}

TEST(Assets, ExactMarkup) {
  EXPECT_EQ(run_view("{{assets_js \"/static/js/app.js\"}}{{assets_css \"/static/css/a.css\"}}", Value()),
            "<script src=\"/static/js/app.js\"></script><link href=\"/static/css/a.css\" rel=\"stylesheet\" />");
}

// Non-string keys are looked up by their printed form ("1", "true"); a missing key at any level, a
// non-map receiver, no keys or nil all give <no value>.
TEST(MapGet, NestedLookupAndKeyConversion) {
  Value data = tmpltest::data_of(R"({"m":{"a":{"b":"deep"},"1":"one","true":"yes"}})");
  EXPECT_EQ(run_view("{{map_get .m \"a\" \"b\"}}|{{map_get .m 1}}|{{map_get .m true}}|{{map_get .m \"zz\"}}|"
                     "{{map_get .m \"a\" \"zz\" \"q\"}}|{{map_get \"str\" \"a\"}}|{{map_get .m}}|{{map_get nil 1}}",
                     data, Mode::Text),
            "deep|one|yes|<no value>|<no value>|<no value>|<no value>|<no value>");
}

// The data holds an unsigned u so that mixing it with the signed literal 1 can be checked.
TEST(Comparisons, TypedKindsAndExactErrors) {
  Value data;
  data.set("u", std::uint64_t{1});
  // eq with several arguments is true if the first equals any of the others, so eq 1 2 1 is true;
  // "B" is less than "a" in byte order.
  EXPECT_EQ(run_view("{{eq 1 2 1}} {{ne \"a\" \"b\"}} {{lt \"B\" \"a\"}} {{le 2.5 2.5}} {{gt 3 2}} {{ge .u .u}}", data),
            "true true true true true true");
  struct {
    const char* tmpl;
    const char* err;
  } errs[] = {
      {"{{eq 1 1.0}}", "error calling eq: incompatible types for comparison"},
      {"{{eq 1 .u}}", "error calling eq: incompatible types for comparison"},
      {"{{gt true false}}", "error calling gt: invalid type for comparison"},
      {"{{eq .missing 1}}", "error calling eq: invalid type for comparison"},
      {"{{eq 1}}", "error calling eq: missing argument for comparison"},
      {"{{lt . 1}}", "error calling lt: invalid type for comparison"},
  };
  // Each message is matched as a substring of the output, and a mismatch shows the template and
  // the full output.
  for (const auto& e : errs) {
    std::string out = run_view(e.tmpl, data);
    EXPECT_NE(out.find(e.err), std::string::npos) << e.tmpl << " -> " << out;
  }
}

}  // namespace
