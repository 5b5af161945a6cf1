/*
 * Checks ZelLogger's asynchronous mode through the memory output, which records "write:…", "flush"
 * and "destroy" events in one static list. Messages are queued and written in order by a
 * background worker. Flush, Close, Reset and the destructor each drain the queue before they act
 * on the outputs. The "slow" config makes every write take long enough that the queue is still
 * full when these calls arrive.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "tavro/logs/zel_logger.h"
#include "test_util.h"

namespace {

using namespace logs_test;
using tavro::logs::ZelLogger;
using ::testing::ElementsAre;

// Expected events for info messages m0 … m(n-1), in the order they were logged.
std::vector<std::string> Numbered(int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.push_back("write:[I] m" + std::to_string(i));
  return v;
}

// With 1ms per write, the 40 messages are still queued when Flush is called. The single "flush"
// after all 40 writes proves that Flush waited for them. The logger stays asynchronous afterwards.
TEST(Async, FlushWaitsForEveryQueuedMessageThenFlushesOutputs) {
  RegisterMemory();
  ZelLogger l;
  ASSERT_FALSE(l.SetLogger("memory", "slow"));  // each write takes 1ms
  l.Async();
  // Clears the shared event list so that events from SetLogger or earlier tests do not appear in
  // the comparison.
  MemoryLogger::ClearEvents();
  for (int i = 0; i < 40; ++i) l.Info("m%d", i);
  l.Flush();
  std::vector<std::string> want = Numbered(40);
  want.push_back("flush");
  EXPECT_EQ(MemoryLogger::TakeEvents(), want);
  l.Info("after");
  l.Flush();
  EXPECT_THAT(MemoryLogger::TakeEvents(), ElementsAre("write:[I] after", "flush"));
}

// Close drains the queue, then flushes and destroys the outputs and removes them. Later logging,
// Flush and a second Close produce no events at all.
TEST(Async, CloseDrainsFlushesAndDestroysThenLaterMessagesAreHarmless) {
  RegisterMemory();
  ZelLogger l;
  ASSERT_FALSE(l.SetLogger("memory", "slow"));
  l.Async(4);
  MemoryLogger::ClearEvents();
  for (int i = 0; i < 10; ++i) l.Info("m%d", i);
  l.Close();
  std::vector<std::string> want = Numbered(10);
  want.push_back("flush");
  want.push_back("destroy");
  EXPECT_EQ(MemoryLogger::TakeEvents(), want);
  EXPECT_TRUE(l.OutputNames().empty());
  l.Info("nowhere");
  l.Flush();
  l.Close();
  EXPECT_TRUE(MemoryLogger::TakeEvents().empty());
}

// A queue of two makes the four writer threads block repeatedly while Flush runs alongside them.
// The count of 4×300 = 1200 stored messages shows that none were dropped.
TEST(Async, AFullQueueMakesWritersWaitWithoutLosingMessages) {
  RegisterMemory();
  ZelLogger l;
  ASSERT_FALSE(l.SetLogger("memory"));
  l.Async(2).Async(1000);  // the second call changes nothing
  constexpr int kThreads = 4, kEach = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&l, t] {
      for (int i = 0; i < kEach; ++i) l.Debug("t%d %d", t, i);
    });
  std::thread flusher([&l] {
    for (int i = 0; i < 20; ++i) l.Flush();
  });
  for (auto& th : threads) th.join();
  flusher.join();
  l.Flush();
  auto* mem = dynamic_cast<MemoryLogger*>(l.Output("memory"));
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(mem->Messages().size(), static_cast<std::size_t>(kThreads * kEach));
}

// Leaving the scope runs the destructor, which must write all five queued messages before it
// flushes and destroys.
TEST(Async, DestroyingTheLoggerWritesWhatIsQueued) {
  RegisterMemory();
  MemoryLogger::ClearEvents();
  {
    ZelLogger l;
    ASSERT_FALSE(l.SetLogger("memory", "slow"));
    l.Async();
    for (int i = 0; i < 5; ++i) l.Info("m%d", i);
  }
  std::vector<std::string> want = Numbered(5);
  want.push_back("flush");
  want.push_back("destroy");
  EXPECT_EQ(MemoryLogger::TakeEvents(), want);
}

// Reset in async mode runs the same drain-flush-destroy sequence as Close.
TEST(Async, ResetInAsyncModeFlushesQueuedMessagesFirst) {
  RegisterMemory();
  ZelLogger l;
  ASSERT_FALSE(l.SetLogger("memory", "slow"));
  l.Async();
  MemoryLogger::ClearEvents();
  for (int i = 0; i < 3; ++i) l.Info("m%d", i);
  l.Reset();
  std::vector<std::string> want = Numbered(3);
  want.push_back("flush");
  want.push_back("destroy");
  EXPECT_EQ(MemoryLogger::TakeEvents(), want);
}

}  // namespace
