// The database health the stores report to: one log line when reads start failing, one when
// they work again, whatever the number of reads in between; reports of reads that started
// before the last change change nothing, and a failure that hits some reads only does not make
// the lines alternate. Needs no database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "models/db_health.h"
#include "tests/unit/router/log_capture.h"

namespace {

using models::health::Clock;
using ::testing::HasSubstr;
namespace health = models::health;

TEST(DbHealth, LogsTheStartAndTheEndOfAnOutageOnceEach) {
  ASSERT_FALSE(health::Failing());
  router_test::LogCapture log;
  const Clock::time_point t0 = Clock::now();
  auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
  const tavro::Error down("Error 2002 (HY000): Can't connect to server on '127.0.0.1' (115)");

  health::Answered(at(1));
  EXPECT_TRUE(log.Messages().empty());
  health::Failed(at(10), down);
  EXPECT_TRUE(health::Failing());
  for (int i = 11; i < 40; ++i) health::Failed(at(i), tavro::Error("Error 2013 (HY000): Lost connection"));
  health::Answered(at(5));    // a read from before the outage, slow to finish
  health::Answered(at(500));  // too soon after the last failed read
  health::Failed(at(600), down);
  health::Answered(at(1500));
  EXPECT_TRUE(health::Failing());
  health::Answered(at(1700));  // a second after the last failed read
  EXPECT_FALSE(health::Failing());
  health::Failed(at(1650), down);  // from before the recovery
  health::Answered(at(1800));
  EXPECT_FALSE(health::Failing());

  auto lines = log.Messages();
  ASSERT_EQ(lines.size(), 2u) << log.All();
  EXPECT_THAT(lines[0], HasSubstr("database failing; pages that read it answer 503 until it answers again: "
                                  "Error 2002 (HY000): Can't connect to server on '127.0.0.1' (115)"));
  EXPECT_THAT(lines[1], HasSubstr("database answering again after 31 failed reads in "));

  // One broken table: its reads keep failing while the others work. Failing until they stop.
  for (int ms = 3000; ms < 6000; ms += 400) {
    health::Failed(at(ms), tavro::Error("Error 1146 (42S02): Table 'blog.bb_catalog' doesn't exist\n\x1b[31m"));
    health::Answered(at(ms + 200));
  }
  EXPECT_TRUE(health::Failing());
  health::Answered(at(7000));
  EXPECT_FALSE(health::Failing());
  lines = log.Messages();
  ASSERT_EQ(lines.size(), 4u) << log.All();
  EXPECT_THAT(lines[2], HasSubstr("Table 'blog.bb_catalog' doesn't exist"));
  EXPECT_EQ(lines[2].find('\x1b'), std::string::npos);  // the reason cannot drive a terminal
  EXPECT_EQ(lines[2].find('\n'), std::string::npos);
  EXPECT_THAT(lines[3], HasSubstr("after 8 failed reads"));
}

}  // namespace
