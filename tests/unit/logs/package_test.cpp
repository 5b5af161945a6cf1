/*
 * Drives the package-level log functions through the shared ZelLogger and checks the exact console
 * lines they print. The fixture pins the zone to UTC, empties the shared logger, adds one console
 * whose stream is redirected into an ostringstream, and freezes the logger's clock so every line
 * starts with a known time header. Lines() checks that header on each line and strips it. TearDown
 * puts back a console, the logger's own clock, call depth off and the debug level, so each test
 * starts from the same shared state.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "tavro/logs/console.h"
#include "tavro/logs/log.h"
#include "test_util.h"

namespace {

using namespace logs_test;
namespace logs = tavro::logs;

// The package operations write through the shared logger; point its console at a buffer.
class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetZone("UTC0");
    // Reset empties the outputs first, so the SetLogger below adds the only console; a console
    // that is already present would be refused as a duplicate (see the last test).
    logs::Reset();
    ASSERT_FALSE(logs::SetLogger("console"));
    // Output returns the base type; the cast must succeed because SetLogger just made a console,
    // and the buffer is set on that very instance.
    auto* console = dynamic_cast<logs::ConsoleWriter*>(logs::GetZelLogger().Output("console"));
    ASSERT_NE(console, nullptr);
    console->SetOutput(&out);
    // A fixed instant, 13:05:09.042 UTC; with TZ set to UTC0 the header reads the same on any
    // host.
    logs::GetZelLogger().SetClock([] { return Utc(2018, 3, 2, 13, 5, 9, 42); });
  }
  void TearDown() override {
    logs::Reset();
    (void)logs::SetLogger("console");
    // An empty function gives the logger back its own clock.
    logs::GetZelLogger().SetClock({});
    logs::EnableFuncCallDepth(false);
    logs::SetLevel(logs::LevelDebug);
  }
  // The printed lines without their time header.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string l; std::getline(in, l);) {
      // Date (10 chars), space, time with milliseconds (12), space: 24 chars, so substr(24) starts
      // at the level tag.
      EXPECT_EQ(l.substr(0, 24), "2018/03/02 13:05:09.042 ");
      lines.push_back(l.substr(24));
    }
    return lines;
  }
  std::ostringstream out;
};

TEST_F(PackageTest, FormattingRulesAndLevels) {
  logs::Info("a %d b", 5);
  logs::Info("done", 1, 2);
  // With a value, the text is a format, so "%%" collapses to "%" and 5 is appended after a space.
  logs::Info("100%% ok", 5);
  logs::Warn("w");
  // An Error first value becomes its text and the next value is appended: "broken twice".
  logs::Critical(tavro::Error("broken"), "twice");
  logs::Debug("%s", "d");
  // Trace prints with the same tag and prefix as Debug.
  logs::Trace("t");
  logs::Error("e %q", "x");
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "\x1b[1;34m[I] a 5 b\x1b[0m",
                         "\x1b[1;34m[I] done 1 2\x1b[0m",
                         "\x1b[1;34m[I] 100% ok 5\x1b[0m",
                         "\x1b[1;33m[W] w\x1b[0m",
                         "\x1b[1;35m[C] broken twice\x1b[0m",
                         "\x1b[1;44m[D] d\x1b[0m",
                         "\x1b[1;44m[D] t\x1b[0m",
                         "\x1b[1;31m[E] e \"x\"\x1b[0m",
                     }));
}

TEST_F(PackageTest, SourcePositionNamesTheCallingLine) {
  logs::EnableFuncCallDepth(true);
  // The line number is taken just before the call, so the expected position follows the code if it
  // moves; the position names this caller, not the logging code.
  const int line = __LINE__ + 1;
  logs::Error("failed: %v", 3);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"\x1b[1;31m[E] [package_test.cpp:" +
                                               std::to_string(line) + "] failed: 3\x1b[0m"}));
}

TEST_F(PackageTest, LevelSettingDropsLessSevereMessages) {
  // Only Warn and more severe levels pass; Info and Debug print nothing.
  logs::SetLevel(logs::LevelWarn);
  logs::Info("no");
  logs::Debug("no");
  logs::Warn("yes");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"\x1b[1;33m[W] yes\x1b[0m"}));
}

TEST_F(PackageTest, LineLoggersWriteBoldWhiteWithTheirPrefix) {
  logs::LineLogger& http = logs::GetLogger("http");
  // Names match without regard to case: both calls return one object, whose prefix is the
  // upper-cased name in brackets followed by a space.
  EXPECT_EQ(&http, &logs::GetLogger("HTTP"));
  EXPECT_EQ(http.Prefix(), "[HTTP] ");
  EXPECT_EQ(logs::GetLogger("").Prefix(), "");
  http.Printf("TLS handshake error from %s: %v", "10.0.0.1:5000", tavro::Error("EOF"));
  // A trailing newline is not doubled: no empty line follows in the output.
  http.Print("already ends\n");
  http.Println("a", 1, 2);
  logs::GetLogger().Printf("bare");
  logs::EnableFuncCallDepth(true);
  const int line = __LINE__ + 1;
  // With positions on, the position comes before the logger's prefix.
  http.Printf("with position");
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "\x1b[1;37m[HTTP] TLS handshake error from 10.0.0.1:5000: EOF\x1b[0m",
                         "\x1b[1;37m[HTTP] already ends\x1b[0m",
                         "\x1b[1;37m[HTTP] a 1 2\x1b[0m",
                         "\x1b[1;37mbare\x1b[0m",
                         "\x1b[1;37m[package_test.cpp:" + std::to_string(line) +
                             "] [HTTP] with position\x1b[0m",
                     }));
}

TEST_F(PackageTest, DuplicateConsoleIsRefusedAndOneConsoleRemains) {
  // SetUp already added the console, so a second one is refused with this text, and exactly one
  // "once" line shows that a single console still writes.
  EXPECT_EQ(logs::SetLogger("console").message(),
            "logs: duplicate adaptername \"console\" (you have set this logger before)");
  logs::Info("once");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"\x1b[1;34m[I] once\x1b[0m"}));
}

}  // namespace
