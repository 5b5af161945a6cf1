/*
 * Tests ZelLogger instances directly, mostly against MemoryLogger outputs registered under
 * "memory", covering how outputs are added, refused, removed and reset, how messages are formatted
 * and levelled, and that concurrent writers keep lines whole. A new logger starts with a default
 * console that the first SetLogger call drops, while later calls append in order. RegisterMemory
 * is called at the top of tests that use it because the registry is process-wide and a name may be
 * registered only once. Failures from SetLogger and WriteMsg come back as tavro::Error values and
 * are also written to stderr.
 */
#include "tavro/logs/zel_logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "test_util.h"

namespace {

using namespace logs_test;
using tavro::logs::ZelLogger;
using ::testing::ElementsAre;

// Finds an output by name and casts it; the result is nullptr when no output has that name or it
// is not a MemoryLogger.
MemoryLogger* Memory(ZelLogger& l, const char* name = "memory") {
  return dynamic_cast<MemoryLogger*>(l.Output(name));
}

TEST(ZelLogger, StartsWithOneConsoleThatTheFirstSetLoggerDrops) {
  RegisterMemory();
  ZelLogger l;
  EXPECT_THAT(l.OutputNames(), ElementsAre("console"));
  // The default console is replaced, not kept: only memory is listed.
  ASSERT_FALSE(l.SetLogger("memory"));
  EXPECT_THAT(l.OutputNames(), ElementsAre("memory"));
  // Later calls append after memory, and an empty config is accepted for the console.
  ASSERT_FALSE(l.SetLogger("console", ""));
  EXPECT_THAT(l.OutputNames(), ElementsAre("memory", "console"));
}

TEST(ZelLogger, SetLoggerErrors) {
  RegisterMemory();
  ZelLogger l;
  ASSERT_FALSE(l.SetLogger("console"));
  EXPECT_EQ(l.SetLogger("console").message(),
            "logs: duplicate adaptername \"console\" (you have set this logger before)");
  EXPECT_THAT(l.OutputNames(), ElementsAre("console"));
  // A name never registered gives a different message from a duplicate.
  EXPECT_EQ(l.SetLogger("nosuch").message(),
            "logs: unknown adaptername \"nosuch\" (forgotten Register?)");

  ::testing::internal::CaptureStderr();
  // MemoryLogger's Init refuses the config "fail"; the error is returned, echoed on stderr after
  // the method name, and the output is not added, so the console set above stays alone.
  tavro::Error err = l.SetLogger("memory", "fail");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "logs.ZelLogger.SetLogger: memory: refused\n");
  EXPECT_EQ(err.message(), "memory: refused");
  EXPECT_THAT(l.OutputNames(), ElementsAre("console"));
}

TEST(ZelLogger, OutputsWithoutThisBuildAnswerNotSupported) {
  // These names are known but not built in; each call is refused, and since it is the first
  // SetLogger on a fresh logger, the default console is dropped too, leaving no outputs.
  for (const char* name : {"conn", "multifile", "smtp", "slack", "jianliao"}) {
    ZelLogger l;
    ::testing::internal::CaptureStderr();
    tavro::Error err = l.SetLogger(name);
    std::string stderrText = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.message(), std::string("logs: the \"") + name + "\" output is not supported");
    EXPECT_EQ(stderrText, "logs.ZelLogger.SetLogger: " + err.message() + "\n");
    EXPECT_TRUE(l.OutputNames().empty());
  }
}

TEST(ZelLogger, DelLoggerDestroysOnlyTheNamedOutput) {
  RegisterMemory();
  ZelLogger l;
  ASSERT_FALSE(l.SetLogger("memory"));
  ASSERT_FALSE(l.SetLogger("console"));
  // Success returns an empty error; a second delete of the same name reports it as unknown.
  EXPECT_FALSE(l.DelLogger("console"));
  EXPECT_THAT(l.OutputNames(), ElementsAre("memory"));
  EXPECT_EQ(l.DelLogger("console").message(),
            "logs: unknown adaptername \"console\" (forgotten Register?)");
  MemoryLogger* mem = Memory(l);
  ASSERT_NE(mem, nullptr);
  // The output gets the level tag and message without the time, which WriteMsg receives
  // separately.
  l.Info("still here");
  EXPECT_THAT(mem->Messages(), ElementsAre("[I] still here"));
}

TEST(ZelLogger, ResetFlushesAndDestroysEverything) {
  RegisterMemory();
  ZelLogger l;
  ASSERT_FALSE(l.SetLogger("memory"));
  // Events are shared by every MemoryLogger in the process, so earlier writes are cleared before
  // counting.
  MemoryLogger::ClearEvents();
  l.Info("a");
  l.Reset();
  // Reset flushes each output before destroying it, after the write it already took.
  EXPECT_THAT(MemoryLogger::TakeEvents(), ElementsAre("write:[I] a", "flush", "destroy"));
  EXPECT_TRUE(l.OutputNames().empty());
  // Once outputs were chosen explicitly, an emptied list stays empty.
  l.Error("into the void");
  EXPECT_TRUE(l.OutputNames().empty());
  // Nothing reached the destroyed output: the Error call wrote nowhere.
  EXPECT_TRUE(MemoryLogger::TakeEvents().empty());
}

TEST(ZelLogger, WithoutSetLoggerAConsoleComesBackOnTheNextMessage) {
  ZelLogger l;
  // Reset with no SetLogger ever called: here the next message brings a console back, which prints
  // to stdout.
  l.Reset();
  EXPECT_TRUE(l.OutputNames().empty());
  ::testing::internal::CaptureStdout();
  l.Info("hello");
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(l.OutputNames(), ElementsAre("console"));
  EXPECT_NE(printed.find("[I] hello"), std::string::npos) << printed;
}

TEST(ZelLogger, AFailingOutputIsReportedAndTheOthersStillWrite) {
  RegisterMemory();
  // A second name with the same factory gives two separate MemoryLogger instances, so one can fail
  // while the other is checked.
  tavro::logs::Register("memory2", [] { return std::make_unique<MemoryLogger>(); });
  ZelLogger l;
  ASSERT_FALSE(l.SetLogger("memory"));
  ASSERT_FALSE(l.SetLogger("memory2"));
  // Only the first output fails writes; the stderr line names the adapter and its error, and
  // memory2 still receives the message.
  Memory(l)->failWrites = true;
  ::testing::internal::CaptureStderr();
  l.Warn("x=%d", 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "unable to WriteMsg to adapter:memory,error:memory: full\n");
  EXPECT_THAT(Memory(l, "memory2")->Messages(), ElementsAre("[W] x=1"));
}

TEST(ZelLogger, MessageTextAndLevels) {
  RegisterMemory();
  ZelLogger l;
  ASSERT_FALSE(l.SetLogger("memory"));
  l.Error("100%");                  // no values: the text stands as it is
  l.Error("%d%%", 100);             // values: the text is a format
  // Write takes a ready line: the trailing newline is dropped, no level tag is added, and the
  // level recorded is LevelEmergency.
  l.Write("raw line\n");
  l.EnableFuncCallDepth(true);
  const int line = __LINE__ + 1;
  l.Critical("at %s", "pos");
  // Log takes the text unformatted, so "%d" stays; the position given here sits in brackets after
  // the tag, so only the tag and the "] " before the text are checked.
  l.Log(tavro::logs::LevelNotice, "ready made %d", std::source_location::current());
  MemoryLogger* mem = Memory(l);
  ASSERT_EQ(mem->lines.size(), 5u);
  // Both calls give the same text: the lone "100%" stands as is, and "%d%%" with 100 formats to
  // "100%".
  EXPECT_EQ(mem->lines[0].msg, "[E] 100%");
  EXPECT_EQ(mem->lines[1].msg, "[E] 100%");
  EXPECT_EQ(mem->lines[2].msg, "raw line");
  EXPECT_EQ(mem->lines[2].level, tavro::logs::LevelEmergency);
  EXPECT_EQ(mem->lines[3].msg, "[C] [zel_logger_test.cpp:" + std::to_string(line) + "] at pos");
  EXPECT_EQ(mem->lines[3].level, tavro::logs::LevelCritical);
  EXPECT_EQ(mem->lines[4].msg.substr(0, 4), "[N] ");
  EXPECT_NE(mem->lines[4].msg.find("] ready made %d"), std::string::npos);
}

TEST(ZelLogger, SettingsKeepTheirValues) {
  ZelLogger l;
  // A new logger reports level 7 and a call depth of 2 with positions off; setting the depth
  // changes what is read back.
  EXPECT_EQ(l.GetLevel(), 7);
  EXPECT_EQ(l.GetLogFuncCallDepth(), 2);
  EXPECT_FALSE(l.FuncCallDepthEnabled());
  l.SetLogFuncCallDepth(4);
  EXPECT_EQ(l.GetLogFuncCallDepth(), 4);
}

TEST(ZelLogger, ManyThreadsNeverSplitALine) {
  RegisterMemory();
  ZelLogger l;
  ASSERT_FALSE(l.SetLogger("memory"));
  // 8 threads of 500 lines each must give exactly 4000 whole lines.
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&l, t] {
      for (int i = 0; i < kEach; ++i) l.Info("thread %d line %d", t, i);
    });
  for (auto& th : threads) th.join();
  MemoryLogger* mem = Memory(l);
  ASSERT_EQ(mem->lines.size(), static_cast<std::size_t>(kThreads * kEach));
  // next[t] is the index that the next line of thread t must carry.
  std::vector<int> next(kThreads, 0);
  for (const auto& line : mem->lines) {
    int t = -1, i = -1;
    // A split or interleaved line fails to yield both numbers, so sscanf would not return 2.
    ASSERT_EQ(std::sscanf(line.msg.c_str(), "[I] thread %d line %d", &t, &i), 2) << line.msg;
    EXPECT_EQ(i, next[t]++);  // each thread's lines arrive in its own order
  }
}

TEST(Register, RefusesAnEmptyFactoryAndATakenName) {
  try {
    // A null factory is refused by throwing std::logic_error with this text.
    tavro::logs::Register("empty", nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "logs: Register provide is nil");
  }
  try {
    // "console" is already registered, so a second registration throws.
    tavro::logs::Register("console", [] { return std::make_unique<MemoryLogger>(); });
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "logs: Register called twice for provider console");
  }
}

}  // namespace
