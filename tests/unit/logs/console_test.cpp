/*
 * Checks the console output's line layout. Each line is a 24-character local time header, then a
 * level colour, a tag, an optional caller position and the message, then a colour reset and a line
 * break. The fixture points a logger's console at the `out` stream and fixes its clock, so
 * expected lines can be compared exactly. Other tests cover config parsing, level filtering, and
 * raw stream text, which has no tag and ignores the level.
 */
#include "tavro/logs/console.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tavro/logs/time_format.h"
#include "tavro/logs/zel_logger.h"
#include "test_util.h"

namespace {

using namespace logs_test;
using tavro::logs::ConsoleWriter;
using tavro::logs::ZelLogger;

class ConsoleTest : public ::testing::Test {
 protected:
  // UTC makes the header show the fixed instant exactly as written.
  void SetUp() override { SetZone("UTC0"); }
  // A private logger whose console writes into `out` at a fixed instant.
  ConsoleWriter& Console(ZelLogger& l) {
    auto* c = dynamic_cast<ConsoleWriter*>(l.Output("console"));
    EXPECT_NE(c, nullptr);
    c->SetOutput(&out);
    // The fixed instant has 42ms, which becomes ".042" in every header.
    l.SetClock([] { return Utc(2018, 3, 2, 13, 5, 9, 42); });
    return *c;
  }
  std::ostringstream out;
};

TEST_F(ConsoleTest, ErrorLineWithoutPosition) {
  ZelLogger l;
  Console(l);
  l.Error("disk %s", "full");
  EXPECT_EQ(out.str(), "2018/03/02 13:05:09.042 \x1b[1;31m[E] disk full\x1b[0m\n");
}

// EnableFuncCallDepth inserts [file:line] of the calling line between the tag and the message.
// `line` is therefore taken one line before the call.
TEST_F(ConsoleTest, PositionFollowsTheTagAndNamesTheCaller) {
  ZelLogger l;
  Console(l);
  l.EnableFuncCallDepth(true);
  const int line = __LINE__ + 1;
  l.Info("ready");
  EXPECT_EQ(out.str(), "2018/03/02 13:05:09.042 \x1b[1;34m[I] [console_test.cpp:" +
                           std::to_string(line) + "] ready\x1b[0m\n");
}

// Warn is the same as Warning, Info the same as Informational, and Trace writes as Debug. Debug
// uses a blue background (44) where the other levels use a foreground colour.
TEST_F(ConsoleTest, EveryLevelHasItsTagAndColour) {
  struct Case {
    void (*log)(ZelLogger&);
    const char* want;
  };
  const Case cases[] = {
      {[](ZelLogger& l) { l.Emergency("m"); }, "\x1b[1;37m[M] m"},
      {[](ZelLogger& l) { l.Alert("m"); }, "\x1b[1;36m[A] m"},
      {[](ZelLogger& l) { l.Critical("m"); }, "\x1b[1;35m[C] m"},
      {[](ZelLogger& l) { l.Error("m"); }, "\x1b[1;31m[E] m"},
      {[](ZelLogger& l) { l.Warning("m"); }, "\x1b[1;33m[W] m"},
      {[](ZelLogger& l) { l.Warn("m"); }, "\x1b[1;33m[W] m"},
      {[](ZelLogger& l) { l.Notice("m"); }, "\x1b[1;32m[N] m"},
      {[](ZelLogger& l) { l.Informational("m"); }, "\x1b[1;34m[I] m"},
      {[](ZelLogger& l) { l.Info("m"); }, "\x1b[1;34m[I] m"},
      {[](ZelLogger& l) { l.Debug("m"); }, "\x1b[1;44m[D] m"},
      {[](ZelLogger& l) { l.Trace("m"); }, "\x1b[1;44m[D] m"},
  };
  for (const auto& c : cases) {
    ZelLogger l;
    // `out` belongs to the fixture and is shared across the cases, so it is emptied before each
    // one.
    out.str("");
    Console(l);
    c.log(l);
    EXPECT_EQ(out.str(), std::string("2018/03/02 13:05:09.042 ") + c.want + "\x1b[0m\n");
  }
}

// The expected count of 20 is the text without its trailing line break. The console adds its own
// break after the reset. An empty write outputs nothing and returns 0.
TEST_F(ConsoleTest, ByteStreamTextIsBoldWhiteWithoutTag) {
  ZelLogger l;
  Console(l);
  EXPECT_EQ(l.Write("[HTTP] accept failed\n"), 20u);
  EXPECT_EQ(l.Write(""), 0u);
  EXPECT_EQ(out.str(), "2018/03/02 13:05:09.042 \x1b[1;37m[HTTP] accept failed\x1b[0m\n");
}

// Level 4 keeps Warn and drops Info, and "color": false removes every escape sequence from the
// line.
TEST_F(ConsoleTest, ConfigSetsLevelAndColour) {
  ZelLogger l;
  ASSERT_FALSE(l.SetLogger("console", R"({"level": 4, "color": false})"));
  Console(l);
  l.Info("dropped by the output");
  l.Warn("kept %d", 1);
  EXPECT_EQ(out.str(), "2018/03/02 13:05:09.042 [W] kept 1\n");
}

// The logger's own level drops Warn before any output sees it. Write bypasses that filter.
TEST_F(ConsoleTest, LoggerLevelFiltersBeforeOutputs) {
  ZelLogger l;
  Console(l);
  l.SetLevel(tavro::logs::LevelError);
  l.Warn("no");
  l.Error("yes");
  l.Write("stream text ignores the level");
  EXPECT_EQ(out.str(),
            "2018/03/02 13:05:09.042 \x1b[1;31m[E] yes\x1b[0m\n"
            "2018/03/02 13:05:09.042 \x1b[1;37mstream text ignores the level\x1b[0m\n");
}

// Init returns an error value that is false on success. The keys are accepted in any letter case,
// and an empty config is accepted. Non-objects, a level given as text or a fraction, and a colour
// given as a number are all rejected.
TEST_F(ConsoleTest, InitRejectsBadConfigs) {
  struct Case {
    const char* config;
    bool ok;
  };
  const Case cases[] = {
      {"", true},
      {"{}", true},
      {R"({"Level": 3, "Color": true})", true},
      {"{level", false},
      {"[1]", false},
      {R"({"level": "3"})", false},
      {R"({"level": 3.5})", false},
      {R"({"color": 1})", false},
  };
  for (const auto& c : cases) {
    ConsoleWriter w;
    EXPECT_EQ(!w.Init(c.config), c.ok) << c.config;
  }
}

// Milliseconds are cut off, not rounded, so .999999999 shows as .999. CST-8 and EST5 move the date
// across midnight and across the year.
TEST_F(ConsoleTest, TimeHeaderIsLocalAnd24Characters) {
  struct Case {
    const char* tz;
    Clock::time_point t;
    const char* want;
  };
  const Case cases[] = {
      {"UTC0", Utc(2018, 3, 2, 13, 5, 9, 42), "2018/03/02 13:05:09.042 "},
      {"UTC0", Utc(2018, 3, 2, 0, 0, 0, 999, 999999), "2018/03/02 00:00:00.999 "},
      {"CST-8", Utc(2018, 3, 2, 20, 1, 2, 3), "2018/03/03 04:01:02.003 "},
      {"EST5", Utc(2018, 1, 1, 2, 0, 0), "2017/12/31 21:00:00.000 "},
  };
  for (const auto& c : cases) {
    SetZone(c.tz);
    std::string h;
    tavro::logs::AppendTimeHeader(h, c.t);
    EXPECT_EQ(h, c.want) << c.tz;
    EXPECT_EQ(h.size(), 24u);
  }
}

}  // namespace
