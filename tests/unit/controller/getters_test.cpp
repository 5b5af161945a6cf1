// Typed parameters of the controller base: the default rule (only for empty text), syntax and
// range failures with their values, and the text getters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tavro/controller.h"
#include "tests/support/request_fixture.h"

namespace getters_test {  // named: its program compiles several files as one unit

using tavro::testing::MakeRequest;

// Builds a GET request for the target, so its query items become form values, then binds a
// controller named MainController with the action Get.
struct Fixture {
  tavro::http::Request req;
  tavro::http::ResponseRecorder rec;
  tavro::context::Context ctx;
  tavro::Controller c;
  explicit Fixture(std::string target) : req(MakeRequest("GET", target)) {
    ctx.Reset(rec, req);
    c.Init(&ctx, "MainController", "Get", &c);
  }
};

// A default is used only when the text is empty. A missing "p" with no default gives 0 and an Atoi
// syntax error on "". With a default, both a missing key and the present but empty "empty" take
// that default without error. Non-empty bad text like "abc" gives 0 and an error even though a
// default was passed.
TEST(Getters, DefaultOnlyForEmptyText) {
  Fixture f("/?abc=abc&n=7&empty=");
  auto none = f.c.GetInt("p");
  EXPECT_EQ(none.value, 0);
  EXPECT_EQ(none.err.message(), "strconv.Atoi: parsing \"\": invalid syntax");
  auto def = f.c.GetInt("p", 1);
  EXPECT_EQ(def.value, 1);
  EXPECT_FALSE(def.err);
  auto emptyDef = f.c.GetInt("empty", 3);
  EXPECT_EQ(emptyDef.value, 3);
  EXPECT_FALSE(emptyDef.err);
  auto bad = f.c.GetInt("abc", 1);
  EXPECT_EQ(bad.value, 0);
  EXPECT_EQ(bad.err.message(), "strconv.Atoi: parsing \"abc\": invalid syntax");
  EXPECT_EQ(f.c.GetInt("n", 1).value, 7);
  EXPECT_EQ(f.c.GetBool("p", true).value, true);
  EXPECT_EQ(f.c.GetFloat("p", 2.5).value, 2.5);
  EXPECT_EQ(f.c.GetUint16("p", uint16_t{9}).value, 9);
}

// On overflow the value is clamped to the type's bound, so "128" as 8 bits gives 127 and "-129"
// gives -128, each with a range error. Syntax errors give 0. A leading '+' is accepted, while a
// leading space, a lone '-', a decimal point or a 0x prefix is rejected.
TEST(Getters, SignedIntegers) {
  struct Case {
    std::string text;
    int bits;
    int64_t want;
    std::string err;  // "" none, "syntax", "range"
  };
  const std::vector<Case> cases = {
      {"127", 8, 127, ""},
      {"128", 8, 127, "range"},
      {"-129", 8, -128, "range"},
      {"-128", 8, -128, ""},
      {"+5", 8, 5, ""},
      {"40000", 16, 32767, "range"},
      {"-2147483648", 32, -2147483648LL, ""},
      {"2147483648", 32, 2147483647, "range"},
      {"9223372036854775807", 64, std::numeric_limits<int64_t>::max(), ""},
      {"9223372036854775808", 64, std::numeric_limits<int64_t>::max(), "range"},
      {"-9223372036854775808", 64, std::numeric_limits<int64_t>::min(), ""},
      {"-99999999999999999999", 64, std::numeric_limits<int64_t>::min(), "range"},
      {"1.5", 64, 0, "syntax"},
      {" 1", 64, 0, "syntax"},
      {"-", 64, 0, "syntax"},
      {"0x10", 64, 0, "syntax"},
  };
  for (const auto& c : cases) {
    Fixture f("/");
    // The text is set as a route parameter, which the getters read.
    f.ctx.Input.SetParam("v", c.text);
    int64_t got = 0;
    tavro::Error err;
    // Picks the getter by width and widens its result to int64 so one check covers all four types.
    switch (c.bits) {
      case 8: { auto r = f.c.GetInt8("v"); got = r.value; err = r.err; break; }
      case 16: { auto r = f.c.GetInt16("v"); got = r.value; err = r.err; break; }
      case 32: { auto r = f.c.GetInt32("v"); got = r.value; err = r.err; break; }
      default: { auto r = f.c.GetInt64("v"); got = r.value; err = r.err; break; }
    }
    EXPECT_EQ(got, c.want) << c.text << " bits " << c.bits;
    // Every signed width reports in ParseInt wording; an empty expected message means no error.
    std::string want = c.err.empty() ? ""
                       : "strconv.ParseInt: parsing \"" + c.text + "\": " +
                             (c.err == "range" ? "value out of range" : "invalid syntax");
    EXPECT_EQ(err.message(), want) << c.text;
  }
}

// For unsigned getters any sign, even '+', is a syntax error with value 0. Overflow clamps to the
// maximum, for example "256" as 8 bits gives 255.
TEST(Getters, UnsignedIntegers) {
  struct Case {
    std::string text;
    int bits;
    uint64_t want;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"255", 8, 255, ""},
      {"256", 8, 255, "range"},
      {"-1", 8, 0, "syntax"},
      {"+1", 16, 0, "syntax"},
      {"65536", 16, 65535, "range"},
      {"4294967295", 32, 4294967295u, ""},
      {"18446744073709551615", 64, std::numeric_limits<uint64_t>::max(), ""},
      {"18446744073709551616", 64, std::numeric_limits<uint64_t>::max(), "range"},
  };
  for (const auto& c : cases) {
    Fixture f("/");
    f.ctx.Input.SetParam("v", c.text);
    uint64_t got = 0;
    tavro::Error err;
    switch (c.bits) {
      case 8: { auto r = f.c.GetUint8("v"); got = r.value; err = r.err; break; }
      case 16: { auto r = f.c.GetUint16("v"); got = r.value; err = r.err; break; }
      case 32: { auto r = f.c.GetUint32("v"); got = r.value; err = r.err; break; }
      default: { auto r = f.c.GetUint64("v"); got = r.value; err = r.err; break; }
    }
    EXPECT_EQ(got, c.want) << c.text;
    std::string want = c.err.empty() ? ""
                       : "strconv.ParseUint: parsing \"" + c.text + "\": " +
                             (c.err == "range" ? "value out of range" : "invalid syntax");
    EXPECT_EQ(err.message(), want) << c.text;
  }
}

TEST(Getters, BoolAndFloat) {
  // Only these spellings parse; each is passed with the default false, so a true result must come
  // from the text and not from the default.
  for (std::string t : {"1", "t", "T", "TRUE", "true", "True"}) {
    Fixture f("/?b=" + t);
    auto r = f.c.GetBool("b", false);
    EXPECT_TRUE(r.value) << t;
    EXPECT_FALSE(r.err) << t;
  }
  for (std::string t : {"0", "f", "F", "FALSE", "false", "False"}) {
    Fixture f("/?b=" + t);
    auto r = f.c.GetBool("b", true);
    EXPECT_FALSE(r.value) << t;
    EXPECT_FALSE(r.err) << t;
  }
  // Mixed case such as "tRUE" or words like "yes" fail: the value is false and an error is
  // returned, and the default true is not used because the text is not empty.
  for (std::string t : {"yes", "tRUE", "2"}) {
    Fixture f("/?b=" + t);
    auto r = f.c.GetBool("b", true);
    EXPECT_FALSE(r.value) << t;
    EXPECT_EQ(r.err.message(), "strconv.ParseBool: parsing \"" + t + "\": invalid syntax");
  }

  struct Case {
    std::string text;
    double want;
    std::string err;
  };
  // Overflow such as 1e400 gives a signed infinity with a range error, while underflow such as
  // 1e-400 gives 0 without error. Trailing characters are a syntax error, and so is empty text
  // when no default is passed.
  const std::vector<Case> cases = {
      {"2.5", 2.5, ""},
      {"-1e3", -1000, ""},
      {"1e400", std::numeric_limits<double>::infinity(), "range"},
      {"-1e400", -std::numeric_limits<double>::infinity(), "range"},
      {"1e-400", 0, ""},
      {"abc", 0, "syntax"},
      {"1.5x", 0, "syntax"},
      {"", 0, "syntax"},
  };
  for (const auto& c : cases) {
    Fixture f("/");
    f.ctx.Input.SetParam("v", c.text);
    auto r = f.c.GetFloat("v");
    EXPECT_EQ(r.value, c.want) << c.text;
    std::string want = c.err.empty() ? ""
                       : "strconv.ParseFloat: parsing \"" + c.text + "\": " +
                             (c.err == "range" ? "value out of range" : "invalid syntax");
    EXPECT_EQ(r.err.message(), want) << c.text;
  }
}

TEST(Getters, TextLookups) {
  Fixture f("/article/abc?ident=q&tag=a&tag=b");
  // The route parameter ":ident" and the query item "ident" are separate keys, so each getter call
  // below gets back its own value.
  f.ctx.Input.SetParam(":ident", "abc");
  f.ctx.Input.SetParam("tag", "param");
  EXPECT_EQ(f.c.GetString(":ident"), "abc");
  EXPECT_EQ(f.c.GetString("ident"), "q");
  EXPECT_EQ(f.c.GetString("missing"), "");
  EXPECT_EQ(f.c.GetString("missing", "dflt"), "dflt");
  // GetStrings reads form values only.
  EXPECT_EQ(f.c.GetStrings("tag"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f.c.GetStrings("none"), std::vector<std::string>{});
  // The default vector is returned only when the key has no form values.
  EXPECT_EQ(f.c.GetStrings("none", std::vector<std::string>{"x"}), std::vector<std::string>{"x"});
  // Input() gives direct access to the request's query values.
  EXPECT_EQ(f.c.Input().Get("ident"), "q");
  EXPECT_EQ(f.c.GetControllerAndAction(), (std::pair<std::string, std::string>{"MainController", "Get"}));
}

}  // namespace
