// The JSON adapter: flat and nested keys, conversions, Set and saving.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "tavro/config/config.h"
#include "tests/support/temp_dir.h"

namespace tavro::config {
namespace {

// Checks the JSON configuration adapter against one shared document: exact and "::"-separated
// nested keys, conversions to numbers and booleans with their exact error messages, raw values and
// sections, and writing changes back to a file that is then parsed again. Every test builds a
// fresh configuration from kDoc through Doc, so a Set in one test never reaches another. The
// document mixes kinds on purpose: numbers, a numeric text, a boolean, "on", a ';' list with an
// empty item, and two environment references with fallbacks.
constexpr const char* kDoc = R"({
  "appname": "blog",
  "httpport": 8080,
  "ratio": 0.75,
  "portText": "9090",
  "debug": true,
  "switch": "on",
  "one": 1,
  "list": "a;b;;c",
  "home": "${TAVRO_JSON_TEST_HOME||/default}",
  "database": {"conf": {"host": "db.local", "port": 3306}, "name": "${TAVRO_JSON_TEST_UNSET||blog}"},
  "numbers": [1, 2]
})";

ConfigerPtr Doc() {
  auto parsed = NewConfigData("json", kDoc);
  // A parse failure is reported here, and the null return makes each caller's ASSERT_TRUE stop
  // that test.
  if (!parsed) ADD_FAILURE() << parsed.error().message();
  return parsed ? *parsed : nullptr;
}

TEST(JsonConfig, TextsAndNestedKeys) {
  ::unsetenv("TAVRO_JSON_TEST_HOME");
  auto cfg = Doc();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->String("appname"), "blog");
  EXPECT_EQ(cfg->String("AppName"), "");  // keys are taken as written
  EXPECT_EQ(cfg->String("httpport"), "");  // only texts are texts
  EXPECT_EQ(cfg->String("database::conf::host"), "db.local");
  EXPECT_EQ(cfg->String("database::name"), "blog");
  EXPECT_EQ(cfg->String("home"), "/default");
  EXPECT_EQ(cfg->String("appname::x"), "");  // a text has no members
  // The empty item between ";;" is kept, so four items come back.
  EXPECT_EQ(cfg->Strings("list"), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(cfg->DefaultString("missing", "d"), "d");
}

TEST(JsonConfig, Conversions) {
  auto cfg = Doc();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(*cfg->Int("httpport"), 8080);
  EXPECT_EQ(*cfg->Int64("database::conf::port"), 3306);
  // The fractional part is dropped, so 0.75 gives 0, while the text "9090" is parsed as a number.
  EXPECT_EQ(*cfg->Int("ratio"), 0);
  EXPECT_EQ(*cfg->Int("portText"), 9090);
  EXPECT_EQ(cfg->Int("appname").error().message(), "strconv.Atoi: parsing \"blog\": invalid syntax");
  EXPECT_EQ(cfg->Int("debug").error().message(), "not valid value");
  EXPECT_EQ(cfg->Int64("debug").error().message(), "not int64 value");
  EXPECT_EQ(cfg->Int("nope").error().message(), "not exist key:nope");
  EXPECT_EQ(*cfg->Float("ratio"), 0.75);
  EXPECT_EQ(*cfg->Float("httpport"), 8080.0);
  EXPECT_EQ(cfg->Float("appname").error().message(), "not float64 value");
  EXPECT_EQ(*cfg->Bool("debug"), true);
  EXPECT_EQ(*cfg->Bool("switch"), true);
  EXPECT_EQ(*cfg->Bool("one"), true);
  EXPECT_EQ(cfg->Bool("httpport").error().message(), "parsing \"8080\": invalid syntax");
  EXPECT_EQ(cfg->Bool("nope").error().message(), "not exist key: \"nope\"");
  // The Default variants return the fallback on any failure: a wrong kind as well as a missing
  // key.
  EXPECT_EQ(cfg->DefaultInt("appname", 7), 7);
  EXPECT_EQ(cfg->DefaultBool("appname", true), true);
  EXPECT_EQ(cfg->DefaultFloat("nope", 1.5), 1.5);
}

TEST(JsonConfig, SectionsAndRawValues) {
  auto cfg = Doc();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(*cfg->DIY("numbers"), nlohmann::json({1, 2}));
  EXPECT_EQ(*cfg->DIY("database::conf::port"), nlohmann::json(3306));
  EXPECT_EQ(cfg->DIY("nope").error().message(), "not exist key");
  auto db = cfg->GetSection("database");
  ASSERT_TRUE(db);
  // A nested object comes back as compact JSON text and a plain text as itself.
  EXPECT_EQ(*db, (std::map<std::string, std::string>{{"conf", R"({"host":"db.local","port":3306})"}, {"name", "blog"}}));
  EXPECT_EQ(cfg->GetSection("nope").error().message(), "nonexist section nope");
  EXPECT_FALSE(cfg->GetSection("appname"));
}

TEST(JsonConfig, SetAndSaveRoundTrip) {
  auto cfg = Doc();
  ASSERT_TRUE(cfg);
  ASSERT_FALSE(cfg->Set("added", "x"));
  ASSERT_FALSE(cfg->Set("httpport", "9999"));
  tavro::testing::TempDir dir;
  // SaveConfigFile returns an error only on failure, so false here means the file was written.
  ASSERT_FALSE(cfg->SaveConfigFile(dir / "out.json"));
  auto again = NewConfig("json", dir / "out.json");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ((*again)->String("added"), "x");
  EXPECT_EQ(*(*again)->Int("httpport"), 9999);
  EXPECT_EQ((*again)->String("database::conf::host"), "db.local");
  EXPECT_EQ(dir.Read("out.json").substr(0, 4), "{\n  ");
}

TEST(JsonConfig, TopLevelArrayAndBadInput) {
  auto arr = NewConfigData("json", "[1, \"two\"]");
  ASSERT_TRUE(arr) << arr.error().message();
  // A top-level array is kept under the key "rootArray".
  EXPECT_EQ(*(*arr)->DIY("rootArray"), nlohmann::json({1, "two"}));
  EXPECT_FALSE(NewConfigData("json", "{\"a\": "));
  // A bare number is neither an object nor an array and is rejected.
  EXPECT_FALSE(NewConfigData("json", "42"));
  tavro::testing::TempDir dir;
  auto missing = NewConfig("json", dir / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + (dir / "none.json") + ": no such file or directory");
}

}  // namespace
}  // namespace tavro::config
