// Installing the settings, and the process's behaviour when they cannot be loaded.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "settings_fixture.h"
#include "tavro/logs/log.h"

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

// Captures what the process writes to standard error while fn runs.
std::string CapturedStderr(const std::function<void()>& fn) {
  tavro::testing::TempDir dir;
  std::string path = dir / "stderr.txt";
  std::fflush(stderr);
  int saved = ::dup(2);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
  fn();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  return dir.Read("stderr.txt");
}

TEST(InitSettings, SetsUpLogOutputsFromTheFile) {
  SettingsFixture f;
  std::string logFile = f.work / "app.log";
  f.Conf("FileLineNum = false\nLogOutputs = nosuch,{\"a\":1};file,{\"filename\":\"" + logFile + "\"}\n");
  Error err;
  std::string out = CapturedStderr([&] { err = InitSettings(f.Source()); });
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(out,
            "nosuch with the config \"{\\\"a\\\":1}\" got err:logs: unknown adaptername \"nosuch\" "
            "(forgotten Register?)\n");
  auto& logger = logs::GetZelLogger();
  EXPECT_EQ(logger.OutputNames(), (std::vector<std::string>{"file"}));  // the console output is gone
  EXPECT_FALSE(logger.FuncCallDepthEnabled());
  EXPECT_EQ(logger.GetLogFuncCallDepth(), 4);
  logs::Info("written to %s", "the file");
  logs::Reset();
  EXPECT_NE(f.work.Read("app.log").find("[I] written to the file"), std::string::npos) << f.work.Read("app.log");

  // Back to the logger's start-up state for the other tests.
  ASSERT_FALSE(logs::SetLogger("console", ""));
  logs::EnableFuncCallDepth(true);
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

TEST(BlogProcess, StartUpMessagesOnStandardError) {
  struct Case {
    const char* name;
    std::string conf;  // "" : no conf/app.conf
    bool flag;
    bool fails;
    std::string wantErr;
  } cases[] = {
      {"MissingFlag", "appname = x\n", false, true, "open {dir}/flag: no such file or directory\n"},
      {"BadLine", "just text\n", true, true, "read the content error: \"just text\", should key = val\n"},
      {"UnknownLogOutputIsReportedOnly", "LogOutputs = console,;bogus,x\n", true, false,
       "bogus with the config \"x\" got err:logs: unknown adaptername \"bogus\" (forgotten Register?)\n"},
  };
  for (const auto& c : cases) {
    tavro::testing::TempDir dir;
    if (!c.conf.empty()) dir.Write("conf/app.conf", c.conf);
    if (c.flag) dir.Write("flag", "f");
    auto [code, err] = RunBlog(dir.path().string());
    std::string want = c.wantErr;
    if (auto pos = want.find("{dir}"); pos != std::string::npos) want.replace(pos, 5, dir.path().string());
    EXPECT_EQ(code != 0, c.fails) << c.name << ": exit " << code;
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
