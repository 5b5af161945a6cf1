// Finding the configuration file and applying it to the settings record.
#include <gtest/gtest.h>

#include "settings_fixture.h"

namespace tavro {
namespace {

using tavro::testing::SettingsFixture;

// Records a non-fatal failure with the loader's message and returns a default record, so the test
// goes on and its later checks fail as well.
LoadedSettings MustLoad(const SettingsFixture& f) {
  auto loaded = f.Load();
  if (!loaded) ADD_FAILURE() << loaded.error().message();
  return loaded ? std::move(*loaded) : LoadedSettings{};
}

// With no configuration file, no flag file is needed; appPath is the directory of argv0, which the
// fixture places in exe.
TEST(LoadSettings, NoFileKeepsBuiltInsAndNeedsNoFlag) {
  SettingsFixture f;
  LoadedSettings s = MustLoad(f);
  EXPECT_FALSE(s.fromFile);
  EXPECT_EQ(s.appConfigPath, "");
  EXPECT_EQ(s.appPath, f.exe.path().string());
  const Config& c = s.config;
  EXPECT_EQ(c.AppName, "tavro");
  EXPECT_EQ(c.RunMode, "dev");
  EXPECT_EQ(c.ServerName, "tavroServer:1.9.2");
  // 64 << 20 is 67108864 bytes.
  EXPECT_EQ(c.MaxMemory, 64 << 20);
  EXPECT_EQ(c.Listen.HTTPPort, 28080);
  EXPECT_EQ(c.Listen.HTTPSPort, 20443);
  EXPECT_EQ(c.Listen.AdminPort, 28088);
  EXPECT_TRUE(c.Listen.EnableHTTP && c.Listen.EnableAdmin && c.RouterCaseSensitive && c.RecoverPanic);
  EXPECT_EQ(c.WebConfig.StaticDir, (std::map<std::string, std::string>{{"/static", "static"}}));
  EXPECT_EQ(c.WebConfig.StaticExtensionsToGzip, (std::vector<std::string>{".css", ".js"}));
  EXPECT_EQ(c.WebConfig.FlashName, "TAVRO_FLASH");
  EXPECT_EQ(c.WebConfig.Session.SessionName, "tavrosessionID");
  EXPECT_EQ(c.WebConfig.Session.SessionNameInHTTPHeader, "Tavrosessionid");
  EXPECT_EQ(c.WebConfig.Session.SessionGCMaxLifetime, 3600);
  EXPECT_EQ(c.Log.AccessLogsFormat, "APACHE_FORMAT");
  EXPECT_EQ(c.Log.Outputs, (std::map<std::string, std::string>{{"console", ""}}));
  EXPECT_EQ(c.GodDamnFlag, "");
  // The stand-in configuration answers nothing.
  EXPECT_EQ(s.appConfig->String("httpport"), "");
  EXPECT_EQ(s.appConfig->GetSection("default").error().message(), "not implement in the fakeConfigContainer");
}

// The flag file is read from the working directory even when the configuration found sits beside
// the executable; once the working directory has its own copy, that copy wins.
TEST(LoadSettings, SearchesWorkingDirectoryThenBesideExecutable) {
  SettingsFixture f;
  f.exe.Write("conf/app.conf", "appname = beside\n");
  f.work.Write("flag", "");
  LoadedSettings beside = MustLoad(f);
  EXPECT_EQ(beside.config.AppName, "beside");
  EXPECT_EQ(beside.appConfigPath, f.exe / "conf/app.conf");

  f.work.Write("conf/app.conf", "appname = working\n");
  LoadedSettings working = MustLoad(f);
  EXPECT_EQ(working.config.AppName, "working");
  EXPECT_EQ(working.appConfigPath, f.work / "conf/app.conf");
}

// A bare name resolves to the working directory, a relative path is joined to it and normalised
// ("./bin/../bin/blog" gives work/bin), and an absolute path gives its parent.
TEST(LoadSettings, ExecutableDirectoryFollowsArgv0) {
  SettingsFixture f;
  struct Case {
    std::string argv0, want;
  } cases[] = {
      {"blog", f.work.path().string()},
      {"./bin/../bin/blog", f.work / "bin"},
      {"/opt/x/blog", "/opt/x"},
  };
  for (const auto& c : cases) {
    SettingsSource src = f.Source();
    src.argv0 = c.argv0;
    auto loaded = LoadSettings(src);
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->appPath, c.want) << c.argv0;
  }
}

// A non-empty TAVRO_MODE replaces app.conf by <mode>.app.conf; when that file is absent, the
// loader falls back to the built-in values, not to conf/app.conf, although that file exists.
TEST(LoadSettings, TavroModeNamesTheFile) {
  SettingsFixture f;
  f.Conf("appname = plain\n");
  f.work.Write("conf/prod.app.conf", "appname = prod-file\n");
  f.env["TAVRO_MODE"] = "prod";
  EXPECT_EQ(MustLoad(f).config.AppName, "prod-file");
  f.env["TAVRO_MODE"] = "";
  EXPECT_EQ(MustLoad(f).config.AppName, "plain");
  f.env["TAVRO_MODE"] = "test";  // no test.app.conf anywhere: built-in values
  LoadedSettings none = MustLoad(f);
  EXPECT_FALSE(none.fromFile);
  EXPECT_EQ(none.config.AppName, "tavro");
}

// The run mode read from the file changes the section of every field after RunMode.
TEST(LoadSettings, RunModeSectionOrder) {
  struct Case {
    const char* name;
    std::string conf;
    std::map<std::string, std::string> env;
    std::string runMode, appName;
    // The HTTPPort expected after loading.
    int64_t port;
  } cases[] = {
      {"BuiltInModeSection", "httpport = 8080\n[dev]\nhttpport = 9090\n", {}, "dev", "tavro", 9090},
      {"FileModeInDefault", "runmode = prod\nhttpport = 8080\n[dev]\nhttpport = 9090\n", {}, "prod", "tavro", 8080},
      {"FileModeSection", "runmode = prod\n[prod]\nhttpport = 7070\n", {}, "prod", "tavro", 7070},
      // AppName comes before RunMode, so it is read with the built-in mode's section.
      {"AppNameReadWithDevSection", "runmode = prod\nappname = d\n[dev]\nappname = from-dev\n[prod]\nappname = p\n",
       {}, "prod", "from-dev", 28080},
      // TAVRO_RUNMODE wins, but the fields were read with the file's mode.
      {"EnvironmentOverridesAfterFields",
       "runmode = dev\n[dev]\nhttpport = 9090\n[prod]\nhttpport = 7070\n", {{"TAVRO_RUNMODE", "prod"}}, "prod",
       "tavro", 9090},
      {"EnvironmentDoesNotSteerFieldLookups", "[dev]\nhttpport = 9090\n[prod]\nhttpport = 7070\n",
       {{"TAVRO_RUNMODE", "prod"}}, "prod", "tavro", 9090},
      {"EmptyEnvironmentIgnored", "runmode = test\n", {{"TAVRO_RUNMODE", ""}}, "test", "tavro", 28080},
      // The final run mode is looked up again in the section of the mode read first.
      {"ModeSectionNamesAnotherMode", "runmode = prod\n[prod]\nrunmode = stage\n", {}, "stage", "tavro", 28080},
  };
  // Each case gets a fresh fixture; for example FileModeInDefault reads runmode prod from the bare
  // keys, then looks up httpport in [prod], finds none and takes the bare 8080, so [dev]'s 9090 is
  // never used.
  for (const auto& c : cases) {
    SettingsFixture f;
    f.env = c.env;
    f.Conf(c.conf);
    LoadedSettings s = MustLoad(f);
    EXPECT_EQ(s.config.RunMode, c.runMode) << c.name;
    EXPECT_EQ(s.config.AppName, c.appName) << c.name;
    EXPECT_EQ(s.config.Listen.HTTPPort, c.port) << c.name;
  }
}

// Keys match whatever their case (HTTPPort, MAXMEMORY, godDamnFlag), and a value that fails to
// convert leaves the built-in value.
TEST(LoadSettings, FieldConversions) {
  SettingsFixture f;
  f.Conf(
      "HTTPPort = abc\n"
      "EnableAdmin = off\n"
      "EnableHTTP = maybe\n"
      "AppName =\n"
      "servername = Custom\n"
      "MAXMEMORY = 1024\n"
      "adminport = 0x10\n"
      "CopyRequestBody = Yes\n"
      "SessionOn = true\n"
      "SessionGCMaxLifetime = 60\n"
      "FileLineNum = 0\n"
      "AccessLogsFormat = JSON_FORMAT\n"
      "ViewsPath = tpl\n"
      "XSRFExpire = 3600\n"
      "godDamnFlag = overwritten by the file\n");
  const Config c = MustLoad(f).config;
  EXPECT_EQ(c.Listen.HTTPPort, 28080);  // does not convert: kept
  EXPECT_FALSE(c.Listen.EnableAdmin);
  EXPECT_TRUE(c.Listen.EnableHTTP);     // "maybe" is no boolean
  EXPECT_EQ(c.AppName, "tavro");        // a text cannot be emptied
  EXPECT_EQ(c.ServerName, "Custom");
  EXPECT_EQ(c.MaxMemory, 1024);
  // "0x10" does not convert, so the built-in 28088 stays.
  EXPECT_EQ(c.Listen.AdminPort, 28088);  // decimal only
  EXPECT_TRUE(c.CopyRequestBody);
  EXPECT_TRUE(c.WebConfig.Session.SessionOn);
  EXPECT_EQ(c.WebConfig.Session.SessionGCMaxLifetime, 60);
  EXPECT_FALSE(c.Log.FileLineNum);
  EXPECT_EQ(c.Log.AccessLogsFormat, "JSON_FORMAT");
  EXPECT_EQ(c.WebConfig.ViewsPath, "tpl");
  EXPECT_EQ(c.WebConfig.XSRFExpire, 3600);
  // GodDamnFlag comes from the flag file that Conf writes, not from the key of the same name in
  // the file.
  EXPECT_EQ(c.GodDamnFlag, "flag text");
}

// StaticDir entries are space-separated, "static:public" maps /static to public and a bare "down"
// maps /down to itself; extensions are comma-separated, trimmed, emptied items dropped and a dot
// added; LogOutputs items are semicolon-separated "adapter,config" pairs.
TEST(LoadSettings, ListValuedSettings) {
  SettingsFixture f;
  f.Conf(
      "StaticDir = static:public down\n"
      "StaticExtensionsToGzip = css, .js, ,html\n"
      "LogOutputs = console,;file\n");
  const Config c = MustLoad(f).config;
  EXPECT_EQ(c.WebConfig.StaticDir, (std::map<std::string, std::string>{{"/static", "public"}, {"/down", "down"}}));
  EXPECT_EQ(c.WebConfig.StaticExtensionsToGzip, (std::vector<std::string>{".css", ".js", ".html"}));
  EXPECT_EQ(c.Log.Outputs, (std::map<std::string, std::string>{{"console", ""}}));

  SettingsFixture g;
  // The dev section's "/assets/:public" yields "/assets", with the trailing slash dropped and no
  // second leading slash added.
  g.Conf("StaticExtensionsToGzip = , ,\nLogOutputs = file\n[dev]\nStaticDir = /assets/:public\n");
  const Config d = MustLoad(g).config;
  EXPECT_EQ(d.WebConfig.StaticDir, (std::map<std::string, std::string>{{"/assets", "public"}}));
  EXPECT_EQ(d.WebConfig.StaticExtensionsToGzip, (std::vector<std::string>{".css", ".js"}));  // nothing left: kept
  EXPECT_TRUE(d.Log.Outputs.empty());  // replaced, and the item without a comma is ignored
}

// The flag file is taken byte for byte, newline and NUL included, and cut to its first 100 bytes.
TEST(LoadSettings, FlagFileRules) {
  struct Case {
    const char* name;
    std::optional<std::string> flag;  // nullopt: no file
    std::string want;
  } cases[] = {
      {"Short", "hello\n", "hello\n"},
      {"Empty", "", ""},
      {"Exactly100", std::string(100, 'a'), std::string(100, 'a')},
      {"LongerIsCut", std::string(100, 'b') + "tail", std::string(100, 'b')},
      {"BinaryKept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SettingsFixture f;
    f.work.Write("conf/app.conf", "appname = x\n");
    if (c.flag) f.work.Write("flag", *c.flag);
    LoadedSettings s = MustLoad(f);
    EXPECT_EQ(s.config.GodDamnFlag, c.want) << c.name;
  }
}

// The flag file is read only when a configuration file is found.
TEST(LoadSettings, FlagIgnoredWithoutConfigurationFile) {
  SettingsFixture f;
  f.work.Write("flag", "unused");
  EXPECT_EQ(MustLoad(f).config.GodDamnFlag, "");
}

// Each fixture triggers one failure, and the messages carry full paths: include paths resolve
// against the conf directory, and a directory at conf/app.conf counts as found, so reading it is
// what fails.
TEST(LoadSettings, FailuresCarryTheMessage) {
  SettingsFixture missingFlag;
  missingFlag.work.Write("conf/app.conf", "appname = x\n");

  SettingsFixture flagIsDir;
  flagIsDir.work.Write("conf/app.conf", "appname = x\n");
  flagIsDir.work.Write("flag/inside", "");

  SettingsFixture badLine;
  badLine.Conf("appname = x\nnot a setting\n");

  SettingsFixture badInclude;
  badInclude.Conf("include missing.conf\n");

  SettingsFixture confIsDir;
  confIsDir.work.Write("conf/app.conf/inside", "");
  confIsDir.work.Write("flag", "");

  SettingsFixture xsrf;
  xsrf.Conf("EnableXSRF = true\n");

  struct Case {
    const SettingsFixture* f;
    std::string want;
  } cases[] = {
      {&missingFlag, "open " + (missingFlag.work / "flag") + ": no such file or directory"},
      {&flagIsDir, "read " + (flagIsDir.work / "flag") + ": is a directory"},
      {&badLine, "read the content error: \"not a setting\", should key = val"},
      {&badInclude, "open " + (badInclude.work / "conf/missing.conf") + ": no such file or directory"},
      {&confIsDir, "read " + (confIsDir.work / "conf/app.conf") + ": is a directory"},
      {&xsrf, "EnableXSRF is on but no XSRFKey is configured in " + (xsrf.work / "conf/app.conf")},
  };
  // The fixtures are reached through pointers, so each temporary directory lives until the test
  // ends.
  for (const auto& c : cases) {
    auto loaded = c.f->Load();
    ASSERT_FALSE(loaded) << c.want;
    EXPECT_EQ(loaded.error().message(), c.want);
  }
}

// The fixture's environment is empty, so ${TAVRO_SETTINGS_TEST_KEY||k3y} takes its default, and
// the key read from [dev] satisfies the XSRF check.
TEST(LoadSettings, XSRFWithKeyLoads) {
  SettingsFixture f;
  f.Conf("EnableXSRF = true\n[dev]\nXSRFKey = ${TAVRO_SETTINGS_TEST_KEY||k3y}\n");
  const Config c = MustLoad(f).config;
  EXPECT_TRUE(c.WebConfig.EnableXSRF);
  EXPECT_EQ(c.WebConfig.XSRFKey, "k3y");
}

}  // namespace
}  // namespace tavro
