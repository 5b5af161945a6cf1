// The run-mode rule of the application configuration.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tavro/config.h"
#include "tests/support/temp_dir.h"

namespace tavro {
namespace {

// The text gives each key a different case: dev sets list and empty to nothing and port to a
// non-number, only exists just in the bare part, and prod overrides name alone, so each check
// shows which section answered.
class AppConfigRule : public ::testing::Test {
 protected:
  void SetUp() override {
    auto parsed = config::NewConfigData("ini",
                                        "name = bare\nlist = a;b\nport = 80\nratio = 0.5\nflag = on\nonly = bare\n"
                                        "[dev]\nname = dev\nlist =\nport = x\nratio = 1.5\nflag = off\nempty =\n"
                                        "[prod]\nname = prod\n");
    ASSERT_TRUE(parsed) << parsed.error().message();
    inner_ = *parsed;
  }
  // Passed by pointer to tavroAppConfig, so assigning it later changes which section a lookup
  // tries first.
  std::string mode_ = "dev";
  config::ConfigerPtr inner_;
};

TEST_F(AppConfigRule, RunModeSectionFirst) {
  tavroAppConfig ac(inner_, &mode_);
  EXPECT_EQ(ac.String("name"), "dev");
  EXPECT_EQ(ac.String("only"), "bare");
  EXPECT_EQ(ac.Strings("list"), (std::vector<std::string>{"a", "b"}));  // empty in dev: bare
  // Here int is read with a fallback, but float takes dev's 1.5 below.
  EXPECT_EQ(*ac.Int("port"), 80);                                       // dev does not convert: bare
  EXPECT_EQ(*ac.Float("ratio"), 1.5);
  EXPECT_EQ(*ac.Bool("flag"), false);
  // empty is blank in dev and absent from the bare part, so the default comes back.
  EXPECT_EQ(ac.DefaultString("empty", "d"), "d");
  // A key absent from both sections is parsed as the empty string and fails.
  EXPECT_EQ(ac.Int64("nope").error().message(), "strconv.ParseInt: parsing \"\": invalid syntax");
  // name resolves to "dev", which is no number, so the default 7 wins.
  EXPECT_EQ(ac.DefaultInt64("name", 7), 7);

  mode_ = "prod";  // read at every lookup
  EXPECT_EQ(ac.String("name"), "prod");
  EXPECT_EQ(*ac.Float("ratio"), 0.5);
  // With an empty mode only the bare keys are consulted.
  mode_ = "";
  EXPECT_EQ(ac.String("name"), "bare");
}

TEST_F(AppConfigRule, SetWritesBothKeysAndPassThroughs) {
  tavroAppConfig ac(inner_, &mode_);
  // Set returns an error that is false on success, and writes under both the mode-prefixed key and
  // the bare key.
  ASSERT_FALSE(ac.Set("newkey", "v"));
  EXPECT_EQ(inner_->String("dev::newkey"), "v");
  EXPECT_EQ(inner_->String("newkey"), "v");
  EXPECT_EQ(ac.Set("", "v").message(), "key is empty");

  EXPECT_EQ((*ac.GetSection("prod")).at("name"), "prod");
  EXPECT_EQ((*ac.DIY("dev"))["name"], "dev");
  EXPECT_EQ(ac.DIY("name").error().message(), "key not find");  // no run-mode rule for DIY
  tavro::testing::TempDir dir;
  // The saved text is written as key=value without spaces and keeps the sections.
  ASSERT_FALSE(ac.SaveConfigFile(dir / "saved.conf"));
  EXPECT_NE(dir.Read("saved.conf").find("[prod]\nname=prod\n"), std::string::npos);
}

// On the fake configuration, Set lower-cases the whole key before the mode prefix, and String
// lower-cases it on lookup, so "KEY" finds dev::key.
TEST(AppConfigFake, SetGoesUnderLowerCasedWholeKeys) {
  std::string mode = "dev";
  tavroAppConfig ac(config::NewFakeConfig(), &mode);
  ASSERT_FALSE(ac.Set("Key", "v"));
  EXPECT_EQ(ac.Inner()->String("dev::key"), "v");
  EXPECT_EQ(ac.String("KEY"), "v");
  EXPECT_EQ(ac.GetSection("dev").error().message(), "not implement in the fakeConfigContainer");
}

}  // namespace
}  // namespace tavro
