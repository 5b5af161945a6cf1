// The monitor's bookkeeping: number formats, the statistics table and its background recorder.
#include <gtest/gtest.h>

#include <thread>

#include "tavro/toolbox/recorder.h"
#include "tavro/toolbox/statistics.h"
#include "tavro/toolbox/units.h"

namespace {

using namespace std::chrono_literals;
using tavro::toolbox::Statistics;
using tavro::toolbox::URLMap;

TEST(MonitorUnits, DurationsAndByteCounts) {
  struct {
    std::chrono::nanoseconds d;
    const char* want;
  } durations[] = {
      {0ns, "0"},          {999ns, "999.00ns"}, {1500ns, "1.50us"},   {2500us, "2.50ms"},
      {1500ms, "1.50s"},   {90s, "1.50m"},      {5400s, "1.50h"},     {1us, "1.00us"},
  };
  for (const auto& c : durations) EXPECT_EQ(tavro::toolbox::toS(c.d), c.want) << c.d.count();

  struct {
    uint64_t n;
    const char* want;
  } bytes[] = {
      {0, "0B"}, {1023, "1023B"}, {1536, "1.50K"}, {3u << 20, "3.00M"}, {uint64_t(5) << 30, "5.00G"},
  };
  for (const auto& c : bytes) EXPECT_EQ(tavro::toolbox::toH(c.n), c.want) << c.n;
}

TEST(MonitorStatistics, CountsPerPathAndMethodWithMinMaxTotal) {
  URLMap m;
  m.AddStatistics("GET", "/a", "MainController", 30ns);
  m.AddStatistics("GET", "/a", "MainController", 10ns);
  m.AddStatistics("GET", "/a", "MainController", 50ns);
  m.AddStatistics("POST", "/a", "", 7ns);

  Statistics s;
  ASSERT_TRUE(m.Find("/a", "GET", s));
  EXPECT_EQ(s.RequestNum, 3);
  EXPECT_EQ(s.MinTime, 10ns);
  EXPECT_EQ(s.MaxTime, 50ns);
  EXPECT_EQ(s.TotalTime, 90ns);
  EXPECT_EQ(s.RequestController, "MainController");
  ASSERT_TRUE(m.Find("/a", "POST", s));
  EXPECT_EQ(s.RequestNum, 1);
  EXPECT_EQ(s.MinTime, 7ns);
  EXPECT_EQ(s.MaxTime, 7ns);

  auto table = m.GetMap();
  ASSERT_EQ(table.Data.size(), 2u);
  EXPECT_EQ(table.Fields,
            (std::vector<std::string>{"requestUrl", "method", "times", "used", "max used", "min used", "avg used"}));
  for (const auto& row : table.Data) {
    ASSERT_EQ(row.size(), 7u);
    EXPECT_EQ(row[0].Text.size(), 50u);
    EXPECT_EQ(row[1].Text.size(), 10u);
    EXPECT_EQ(row[2].Text.size(), 16u);
    if (row[1].Text.starts_with("GET")) {
      EXPECT_EQ(row[2].Text, " 3              ");
      EXPECT_EQ(row[3].Order, 90);
      EXPECT_EQ(row[6].Order, 30);  // average
      EXPECT_EQ(row[6].Text, "30.00ns         ");
    }
  }
}

TEST(MonitorStatistics, LengthLimitDropsNewPathsOnly) {
  URLMap m;
  m.LengthLimit = 2;
  m.AddStatistics("GET", "/a", "", 1ns);
  m.AddStatistics("GET", "/b", "", 1ns);
  m.AddStatistics("GET", "/c", "", 1ns);   // a third path: dropped
  m.AddStatistics("POST", "/a", "", 1ns);  // a known path with a new method: kept
  m.AddStatistics("GET", "/b", "", 1ns);
  Statistics s;
  EXPECT_FALSE(m.Find("/c", "GET", s));
  EXPECT_TRUE(m.Find("/a", "POST", s));
  ASSERT_TRUE(m.Find("/b", "GET", s));
  EXPECT_EQ(s.RequestNum, 2);
}

TEST(MonitorStatistics, RecorderRecordsEverySubmissionFromManyThreads) {
  URLMap m;
  tavro::toolbox::StatisticsRecorder rec(m);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) rec.Submit("GET", i % 2 ? "/odd" : "/even", "", 5ns);
    });
  }
  for (auto& t : threads) t.join();
  rec.WaitIdle();
  Statistics odd, even;
  ASSERT_TRUE(m.Find("/odd", "GET", odd));
  ASSERT_TRUE(m.Find("/even", "GET", even));
  EXPECT_EQ(odd.RequestNum + even.RequestNum + static_cast<int64_t>(rec.Dropped()), 8000);
  EXPECT_EQ(rec.Dropped(), 0u);
  EXPECT_EQ(odd.TotalTime, odd.RequestNum * 5ns);
}

TEST(MonitorStatistics, RecorderCountsWhatAFullQueueDrops) {
  URLMap m;
  tavro::toolbox::StatisticsRecorder rec(m, /*capacity=*/1);
  for (int i = 0; i < 1000; ++i) rec.Submit("GET", "/x", "", 1ns);
  rec.WaitIdle();
  Statistics s;
  ASSERT_TRUE(m.Find("/x", "GET", s));
  EXPECT_EQ(s.RequestNum + static_cast<int64_t>(rec.Dropped()), 1000);
}

}  // namespace
