// Installing the settings, and the process's behaviour when they cannot be loaded.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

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

std::string ReadFile(const std::string& path) {
  std::string out;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) out.append(buf, n);
  std::fclose(in);
  return out;
}

struct BlogRun {
  int exitCode = -1;    // -1: still serving when stopped
  bool served = false;  // logged that its HTTP listener runs and was still up
  std::string out, err;
};

// Runs the framework entry in dir until it exits by itself, or until it logs that it serves (then it is
// stopped); at most 20 s.
BlogRun RunBlog(const std::string& dir) {
  std::string outFile = dir + "/stdout.txt", errFile = dir + "/stderr.txt";
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(127);
    int o = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::unsetenv("TAVRO_MODE");
    ::unsetenv("TAVRO_RUNMODE");
    ::execl(TAVRO_ENTRY_BINARY, TAVRO_ENTRY_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  BlogRun run;
  int status = 0;
  for (int i = 0; i < 2000; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
      break;
    }
    if (ReadFile(outFile).find("http server Running on") != std::string::npos && i > 50) {
      run.served = true;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, &status, 0);
      break;
    }
    ::usleep(10000);
  }
  if (run.exitCode == -1 && !run.served) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  run.out = ReadFile(outFile);
  run.err = ReadFile(errFile);
  return run;
}

TEST(BlogProcess, StartUpMessagesOnStandardError) {
  // Settings that serve on a free loopback port without the monitor.
  const std::string serve = "HTTPAddr = 127.0.0.1:0\nHTTPPort = 0\nEnableAdmin = false\n";
  struct Case {
    const char* name;
    std::string conf;  // "" : no conf/app.conf
    bool flag;
    bool fails;
    std::string wantErr;
  } cases[] = {
      {"MissingFlag", "appname = x\n", false, true, "open {dir}/flag: no such file or directory\n"},
      {"BadLine", "just text\n", true, true, "read the content error: \"just text\", should key = val\n"},
      {"UnknownLogOutputIsReportedOnly", serve + "LogOutputs = console,;bogus,x\n", true, false,
       "bogus with the config \"x\" got err:logs: unknown adaptername \"bogus\" (forgotten Register?)\n"},
      {"SessionsAreRefused", serve + "SessionOn = true\n", true, true,
       "sessions are not available: SessionOn is set, but this server has no session support\n"},
  };
  for (const auto& c : cases) {
    tavro::testing::TempDir dir;
    if (!c.conf.empty()) dir.Write("conf/app.conf", c.conf);
    if (c.flag) dir.Write("flag", "f");
    BlogRun run = RunBlog(dir.path().string());
    std::string want = c.wantErr;
    if (auto pos = want.find("{dir}"); pos != std::string::npos) want.replace(pos, 5, dir.path().string());
    if (c.fails) {
      EXPECT_GT(run.exitCode, 0) << c.name << ": exit " << run.exitCode;
      EXPECT_EQ(run.out.find("http server Running"), std::string::npos) << c.name << ": nothing may listen";
    } else {
      EXPECT_TRUE(run.served) << c.name << ": exit " << run.exitCode << "\n" << run.out;
    }
    EXPECT_EQ(run.err, want) << c.name;
  }
}

// With the built-in settings the process serves HTTP on port 28080 of every interface. When another
// process holds that port, it logs the listen failure and ends with status 0.
TEST(BlogProcess, StartsWithoutAnyFiles) {
  tavro::testing::TempDir dir;
  BlogRun run = RunBlog(dir.path().string());
  EXPECT_NE(run.out.find("http server Running on http://:28080"), std::string::npos) << run.out;
  if (!run.served) {
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("ListenAndServe: "), std::string::npos) << run.out;
  }
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace tavro
