// The database health the stores report to: one log line when reads start failing, one when
// they work again, whatever the number of reads in between; reports of reads that started
// before the last change change nothing. Needs no database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "models/db_health.h"
#include "tests/unit/router/log_capture.h"

namespace {

using models::health::Clock;
using ::testing::ElementsAre;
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
  for (int i = 11; i < 40; ++i) health::Failed(at(i), tavro::Error("Error 2013 (HY000): Lost connection\n\x1b[31m"));
  health::Answered(at(5));  // a read from before the outage, slow to finish
  EXPECT_TRUE(health::Failing());
  health::Answered(at(50));
  EXPECT_FALSE(health::Failing());
  health::Failed(at(45), down);  // from before the recovery
  health::Answered(at(60));
  EXPECT_FALSE(health::Failing());

  auto lines = log.Messages();
  ASSERT_EQ(lines.size(), 2u) << log.All();
  EXPECT_THAT(lines[0], HasSubstr("database failing; pages that read it answer 503 until it answers again: "
                                  "Error 2002 (HY000): Can't connect to server on '127.0.0.1' (115)"));
  EXPECT_THAT(lines[1], HasSubstr("database answering again after 30 failed reads in "));

  // The next outage is news again; its reason is written without control characters.
  health::Failed(at(70), tavro::Error("Error 2013 (HY000): Lost connection\n\x1b[31m"));
  health::Answered(at(80));
  lines = log.Messages();
  ASSERT_EQ(lines.size(), 4u) << log.All();
  EXPECT_THAT(lines[2], HasSubstr("Lost connection"));
  EXPECT_EQ(lines[2].find('\x1b'), std::string::npos);
  EXPECT_EQ(lines[2].find('\n'), std::string::npos);
  EXPECT_THAT(lines[3], HasSubstr("after 1 failed reads"));
}

}  // namespace
