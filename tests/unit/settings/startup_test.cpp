// Installing the settings, and the process's behaviour when they cannot be loaded.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "settings_fixture.h"

namespace tavro {
namespace {

using tavro::testing::SettingsFixture;

TEST(InitSettings, FailureChangesNothing) {
  SettingsFixture good;
  good.Conf("appname = first\n[dev]\nhttpport = 9090\n");
  ASSERT_FALSE(InitSettings(good.Source()));
  ASSERT_TRUE(AppConfig);
  auto before = AppConfig;

  SettingsFixture bad;
  bad.work.Write("conf/app.conf", "appname = second\nhttpport = 1\n");  // no flag file
  Error err = InitSettings(bad.Source());
  ASSERT_TRUE(err);
  EXPECT_EQ(BConfig.AppName, "first");
  EXPECT_EQ(BConfig.Listen.HTTPPort, 9090);
  EXPECT_EQ(AppConfig, before);
  EXPECT_EQ(appConfigPath, good.work / "conf/app.conf");
}

TEST(InitSettings, AppConfigFollowsTheInstalledRunMode) {
  SettingsFixture f;
  f.Conf("key = bare\n[dev]\nkey = dev\n[prod]\nkey = prod\n");
  ASSERT_FALSE(InitSettings(f.Source()));
  EXPECT_EQ(appConfigProvider, "ini");
  EXPECT_EQ(AppPath, f.exe.path().string());
  EXPECT_EQ(AppConfig->String("key"), "dev");
  std::string saved = BConfig.RunMode;
  BConfig.RunMode = "prod";
  EXPECT_EQ(AppConfig->String("key"), "prod");
  BConfig.RunMode = saved;
}

// Runs the blog in dir and returns its exit status and standard error.
std::pair<int, std::string> RunBlog(const std::string& dir) {
  std::string errFile = dir + "/stderr.txt";
  std::string cmd = "cd '" + dir + "' && env -u TAVRO_MODE -u TAVRO_RUNMODE '" TAVRO_BLOG_BINARY "' >/dev/null 2>'" +
                    errFile + "'";
  int status = std::system(cmd.c_str());
  std::FILE* in = std::fopen(errFile.c_str(), "rb");
  std::string err;
  if (in != nullptr) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) err.append(buf, n);
    std::fclose(in);
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

TEST(BlogProcess, StartUpFailuresGoToStandardErrorWithNonZeroExit) {
  struct Case {
    const char* name;
    std::string conf;  // "" : no conf/app.conf
    bool flag;
    std::string wantErr;
  } cases[] = {
      {"MissingFlag", "appname = x\n", false, "open {dir}/flag: no such file or directory\n"},
      {"BadLine", "just text\n", true, "read the content error: \"just text\", should key = val\n"},
  };
  for (const auto& c : cases) {
    tavro::testing::TempDir dir;
    if (!c.conf.empty()) dir.Write("conf/app.conf", c.conf);
    if (c.flag) dir.Write("flag", "f");
    auto [code, err] = RunBlog(dir.path().string());
    std::string want = c.wantErr;
    if (auto pos = want.find("{dir}"); pos != std::string::npos) want.replace(pos, 5, dir.path().string());
    EXPECT_NE(code, 0) << c.name;
    EXPECT_EQ(err, want) << c.name;
  }
}

TEST(BlogProcess, StartsWithoutAnyFiles) {
  tavro::testing::TempDir dir;
  auto [code, err] = RunBlog(dir.path().string());
  EXPECT_EQ(code, 0) << err;
}

}  // namespace
}  // namespace tavro
