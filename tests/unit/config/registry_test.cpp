// The adapter registry and the empty stand-in configuration.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "tavro/config/config.h"
#include "tavro/config/ini.h"
#include "tests/support/temp_dir.h"

namespace tavro::config {
namespace {

// Exercises the registry that maps adapter names to parsers: the built-in "ini" and "json"
// adapters, the error for an unknown name, the exceptions Register throws for a null adapter or a
// name already taken, and the empty fake configuration. ThrownBy turns a std::logic_error into its
// message so each refusal can be compared as text, and returns a marker when nothing was thrown.
// EchoAdapter is registered under a fresh name because a taken name throws.
std::string ThrownBy(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::logic_error& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

// Answers every parse with a fixed configuration holding what it was given.
class EchoAdapter : public Config {
 public:
  // The file name is handed on as if it were data, so the configuration records the name itself.
  Result<ConfigerPtr> Parse(const std::string& filename) const override { return ParseData(filename); }
  Result<ConfigerPtr> ParseData(std::string_view data) const override {
    auto cfg = NewFakeConfig();
    cfg->Set("input", data);
    return cfg;
  }
};

TEST(Registry, BuiltInAdaptersAndUnknownName) {
  tavro::testing::TempDir dir;
  auto ini = NewConfig("ini", dir.Write("a.conf", "k = v\n"));
  ASSERT_TRUE(ini) << ini.error().message();
  EXPECT_EQ((*ini)->String("k"), "v");
  auto json = NewConfigData("json", R"({"k": "v"})");
  ASSERT_TRUE(json) << json.error().message();
  EXPECT_EQ((*json)->String("k"), "v");

  auto unknown = NewConfig("yaml", "x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "config: unknown adaptername \"yaml\" (forgotten import?)");
}

TEST(Registry, RegisterRejectsNullAndDuplicates) {
  EXPECT_EQ(ThrownBy([] { Register("nil-adapter", nullptr); }), "config: Register adapter is nil");
  EXPECT_EQ(ThrownBy([] { Register("ini", std::make_shared<IniConfig>()); }),
            "config: Register called twice for adapter ini");
  Register("echo-test", std::make_shared<EchoAdapter>());
  auto cfg = NewConfig("echo-test", "some/file");
  ASSERT_TRUE(cfg);
  // The fake configuration lower-cases keys, so "INPUT" finds what was set as "input".
  EXPECT_EQ((*cfg)->String("INPUT"), "some/file");
}

TEST(FakeConfig, EmptyUntilSetAndNoSections) {
  auto cfg = NewFakeConfig();
  EXPECT_EQ(cfg->String("anything"), "");
  EXPECT_TRUE(cfg->Strings("anything").empty());
  // Int parses the stored text, so a missing key fails on the empty text rather than with a
  // missing-key message.
  EXPECT_EQ(cfg->Int("n").error().message(), "strconv.Atoi: parsing \"\": invalid syntax");
  EXPECT_EQ(cfg->DefaultInt64("n", 28080), 28080);
  EXPECT_EQ(cfg->DefaultBool("b", true), true);
  EXPECT_EQ(cfg->DIY("k").error().message(), "key not find");
  EXPECT_EQ(cfg->GetSection("default").error().message(), "not implement in the fakeConfigContainer");
  EXPECT_EQ(cfg->SaveConfigFile("/tmp/never").message(), "not implement in the fakeConfigContainer");

  ASSERT_FALSE(cfg->Set("Dev::Key", "a;b"));
  EXPECT_EQ(cfg->String("dev::key"), "a;b");  // the whole lower-cased key, no sections
  EXPECT_EQ(cfg->String("key"), "");
  // Strings splits the stored value on ';'.
  EXPECT_EQ(cfg->Strings("DEV::KEY"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*cfg->DIY("dev::KEY"), nlohmann::json("a;b"));
}

}  // namespace
}  // namespace tavro::config
