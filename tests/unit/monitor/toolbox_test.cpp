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

// Each case pairs a duration with the text toS gives it. The value is shown in the largest unit
// that keeps it at least one, with two decimals: 1500ns is "1.50us", 90s is 1.5 minutes so
// "1.50m", and 5400s is 1.5 hours so "1.50h". Zero alone prints as a bare "0" with no unit.
TEST(MonitorUnits, DurationsAndByteCounts) {
  struct {
    std::chrono::nanoseconds d;
    const char* want;
  } durations[] = {
      {0ns, "0"},          {999ns, "999.00ns"}, {1500ns, "1.50us"},   {2500us, "2.50ms"},
      {1500ms, "1.50s"},   {90s, "1.50m"},      {5400s, "1.50h"},     {1us, "1.00us"},
  };
  for (const auto& c : durations) EXPECT_EQ(tavro::toolbox::toS(c.d), c.want) << c.d.count();

  // toH keeps counts below 1024 as whole bytes with "B". From 1024 up it divides by powers of 1024
  // and shows two decimals, so 1536 / 1024 = 1.5 gives "1.50K" and 3 << 20 bytes gives "3.00M".
  struct {
    uint64_t n;
    const char* want;
  } bytes[] = {
      {0, "0B"}, {1023, "1023B"}, {1536, "1.50K"}, {3u << 20, "3.00M"}, {uint64_t(5) << 30, "5.00G"},
  };
  for (const auto& c : bytes) EXPECT_EQ(tavro::toolbox::toH(c.n), c.want) << c.n;
}

// Repeated adds for one path and method share a row: the GET times 30, 10 and 50 ns give 3
// requests, min 10, max 50 and total 90. The POST add, with its empty controller name, gets a row
// of its own.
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

  // GetMap lays the rows out as cells, each with a display Text and a numeric Order. As the checks
  // show, texts are padded with spaces to fixed widths (path 50, method 10, count 16), and the
  // count is written after one leading space.
  auto table = m.GetMap();
  ASSERT_EQ(table.Data.size(), 2u);
  EXPECT_EQ(table.Fields,
            (std::vector<std::string>{"requestUrl", "method", "times", "used", "max used", "min used", "avg used"}));
  for (const auto& row : table.Data) {
    ASSERT_EQ(row.size(), 7u);
    EXPECT_EQ(row[0].Text.size(), 50u);
    EXPECT_EQ(row[1].Text.size(), 10u);
    EXPECT_EQ(row[2].Text.size(), 16u);
    // Row order is not relied on, so the GET row is picked out by its method cell.
    if (row[1].Text.starts_with("GET")) {
      EXPECT_EQ(row[2].Text, " 3              ");
      // Order holds raw nanoseconds: 90 for the total, and 90 / 3 = 30 for the average in column
      // 6.
      EXPECT_EQ(row[3].Order, 90);
      EXPECT_EQ(row[6].Order, 30);  // average
      EXPECT_EQ(row[6].Text, "30.00ns         ");
    }
  }
}

// LengthLimit counts distinct paths. Once it is reached, requests to known paths still count under
// any method, as the count of 2 for "/b" shows.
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

// Whether text is whole UTF-8 (no character cut in two).
bool WholeUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: below 0x80 is one byte, 0xC0–0xDF is two, 0xE0–0xEF is
    // three, and 0xF0 and up is four. A continuation byte (0x80–0xBF) in lead position gives 0 and
    // fails the text.
    const size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    // A sequence that runs past the end means the last character was cut.
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      // Every byte after the lead must have 10 as its top two bits.
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// RecordedText leaves text within the limit unchanged. Longer text is cut on a character boundary
// to at most kMaxRecordedPath bytes, ending in "...". The lower bound of kMaxRecordedPath − 6
// allows for the three-byte "..." plus up to three bytes of a four-byte character that does not
// fit.
TEST(MonitorStatistics, LongPathsAreCutAtACharacterBoundary) {
  using tavro::toolbox::kMaxRecordedPath;
  using tavro::toolbox::RecordedText;
  const std::string exact(kMaxRecordedPath, 'a');
  EXPECT_EQ(RecordedText("/a/b", kMaxRecordedPath), "/a/b");
  EXPECT_EQ(RecordedText(exact, kMaxRecordedPath), exact);
  // Every offset of a two-, three- and four-byte character against the cut.
  for (std::string ch : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
    // Zero to three 'x' bytes after "/" shift where characters start, so every offset of even a
    // four-byte character meets the cut point.
    for (size_t lead = 0; lead < 4; ++lead) {
      std::string path = "/" + std::string(lead, 'x');
      while (path.size() < 2 * kMaxRecordedPath) path += ch;
      const std::string cut = RecordedText(path, kMaxRecordedPath);
      SCOPED_TRACE(::testing::Message() << ch.size() << "-byte characters after " << lead);
      EXPECT_LE(cut.size(), kMaxRecordedPath);
      EXPECT_GE(cut.size(), kMaxRecordedPath - 3 - 3);
      EXPECT_TRUE(cut.ends_with("..."));
      EXPECT_TRUE(WholeUTF8(cut));
      // The text before "..." must be an unchanged prefix of the path.
      EXPECT_TRUE(path.starts_with(cut.substr(0, cut.size() - 3)));
      EXPECT_EQ(RecordedText(cut, kMaxRecordedPath), cut);  // cutting again changes nothing
    }
  }
}

// A path over the limit is stored under its cut form. Paths that differ only past the cut
// therefore share one row, and Find with a third such path reaches it: 2 requests and 1 + 3 = 4
// ns.
TEST(MonitorStatistics, LongPathsSharingAPrefixShareARow) {
  URLMap m;
  const std::string prefix = "/" + std::string(1000, 'p');
  m.AddStatistics("GET", prefix + "/one", "", 1ns);
  m.AddStatistics("GET", prefix + "/two", "", 3ns);
  auto table = m.GetMap();
  ASSERT_EQ(table.Data.size(), 1u);
  EXPECT_LE(table.Data[0][0].Text.size(), tavro::toolbox::kMaxRecordedPath);
  Statistics s;
  ASSERT_TRUE(m.Find(prefix + "/three", "GET", s));
  EXPECT_EQ(s.RequestNum, 2);
  EXPECT_EQ(s.TotalTime, 4ns);
}

// Under the default limit, adding limit + 50 distinct paths leaves exactly limit rows, and Refused
// counts the 50 that were turned away.
TEST(MonitorStatistics, BuiltInLimitsBoundPathsAndMethods) {
  URLMap m;
  ASSERT_EQ(m.LengthLimit, tavro::toolbox::kDefaultLengthLimit);
  const int64_t limit = m.LengthLimit;
  for (int64_t i = 0; i < limit + 50; ++i) m.AddStatistics("GET", "/p" + std::to_string(i), "", 1ns);
  EXPECT_EQ(static_cast<int64_t>(m.GetMap().Data.size()), limit);
  EXPECT_EQ(m.Refused(), 50u);
  // Known paths keep counting once the table is full.
  m.AddStatistics("GET", "/p0", "", 1ns);
  Statistics s;
  ASSERT_TRUE(m.Find("/p0", "GET", s));
  EXPECT_EQ(s.RequestNum, 2);
  // "/p<limit>" was the first path refused, so it has no entry.
  EXPECT_FALSE(m.Find("/p" + std::to_string(limit), "GET", s));

  // Any token is a method to the server: one path holds a bounded number, each cut short.
  URLMap methods;
  // Each method here is a distinct token of over 100000 bytes on the one path "/". Only
  // kMaxMethodsPerPath of them are kept and 10 are refused. Each kept method's text is cut to at
  // most kMaxRecordedMethod bytes.
  const size_t perPath = tavro::toolbox::kMaxMethodsPerPath;
  for (size_t i = 0; i < perPath + 10; ++i) {
    methods.AddStatistics(std::to_string(i) + std::string(100000, 'M'), "/", "", 1ns);
  }
  auto rows = methods.GetMap().Data;
  EXPECT_EQ(rows.size(), perPath);
  EXPECT_EQ(methods.Refused(), 10u);
  for (const auto& row : rows) EXPECT_LE(row[1].Text.size(), tavro::toolbox::kMaxRecordedMethod);
}

// Four threads call Submit at once, 2000 times each, 8000 in all. WaitIdle lets the recorder
// finish its queue before the table is read. Recorded plus dropped must make 8000, and with the
// default capacity none are dropped.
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
  // A total of exactly count × 5 ns shows that no request was added twice.
  EXPECT_EQ(odd.TotalTime, odd.RequestNum * 5ns);
}

// With room for only one waiting record, submissions that arrive while it is full are dropped and
// counted. However the 1000 split, recorded plus dropped adds up to all of them.
TEST(MonitorStatistics, RecorderCountsWhatAFullQueueDrops) {
  URLMap m;
  tavro::toolbox::StatisticsRecorder rec(m, /*capacity=*/1);
  for (int i = 0; i < 1000; ++i) rec.Submit("GET", "/x", "", 1ns);
  rec.WaitIdle();
  Statistics s;
  ASSERT_TRUE(m.Find("/x", "GET", s));
  EXPECT_EQ(s.RequestNum + static_cast<int64_t>(rec.Dropped()), 1000);
}

TEST(MonitorStatistics, RecorderQueueIsBoundedInBytes) {
  using tavro::toolbox::RequestRecord;
  using tavro::toolbox::StatisticsRecorder;
  URLMap m;
  // Room for one short request, never for one long path (cut as recorded): those are dropped
  // even when nothing else waits.
  const RequestRecord shortOne{"GET", "/s", "", 1ns};
  const RequestRecord longOne{"GET", tavro::toolbox::RecordedText(std::string(4096, 'l'), tavro::toolbox::kMaxRecordedPath),
                              "", 1ns};
  // The budget fits one short record plus 16 bytes but, as asserted, not one record whose path was
  // cut to the limit. Every long-path Submit is therefore dropped, even with an empty queue.
  const size_t budget = StatisticsRecorder::QueuedBytes(shortOne) + 16;
  ASSERT_LT(budget, StatisticsRecorder::QueuedBytes(longOne));
  StatisticsRecorder rec(m, /*capacity=*/1000, budget);
  for (int i = 0; i < 100; ++i) rec.Submit("GET", "/" + std::string(1 << 17, 'l') + std::to_string(i), "", 1ns);
  // Dropped is read without waiting, so the test relies on the byte check being made inside
  // Submit.
  EXPECT_EQ(rec.Dropped(), 100u);
  for (int i = 0; i < 100; ++i) rec.Submit("GET", "/s", "", 1ns);
  rec.WaitIdle();
  Statistics s;
  ASSERT_TRUE(m.Find("/s", "GET", s));
  // Short requests may still be dropped while the queue is busy, so only the sum of 200 is fixed.
  // The long paths leave no row, so only "/s" appears.
  EXPECT_EQ(s.RequestNum + static_cast<int64_t>(rec.Dropped()), 200);
  EXPECT_EQ(m.GetMap().Data.size(), 1u);
}

}  // namespace
