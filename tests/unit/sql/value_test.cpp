#include <date/tz.h>
#include <gtest/gtest.h>

#include "tavro/sql/value.h"

namespace tavro::sql {
namespace {

using namespace std::chrono;

TEST(FormatTime, WritesWallTimeOfTheZoneAndTrimsFractions) {
  const auto* cq = date::locate_zone("Asia/Chongqing");
  const auto* utc = date::locate_zone("UTC");
  Time t = time_point_cast<microseconds>(date::sys_days{date::year{2024} / 1 / 31} + hours{20} + minutes{5});
  EXPECT_EQ(FormatTime(t, cq), "2024-02-01 04:05:00");  // crosses the date line at UTC+8
  EXPECT_EQ(FormatTime(t, utc), "2024-01-31 20:05:00");
  EXPECT_EQ(FormatTime(t + microseconds{120000}, utc), "2024-01-31 20:05:00.12");
  EXPECT_EQ(FormatTime(t + microseconds{1}, utc), "2024-01-31 20:05:00.000001");
}

TEST(Value, IntegersWidenBySignedness) {
  EXPECT_TRUE(Value(int8_t{-56}).is<int64_t>());
  EXPECT_EQ(Value(int8_t{-56}).get<int64_t>(), -56);
  EXPECT_TRUE(Value(uint16_t{7}).is<uint64_t>());
  EXPECT_TRUE(Value("x").is<std::string>());
  EXPECT_TRUE(Value(true).is<bool>());
  EXPECT_TRUE(Value().is_null());
}

}  // namespace
}  // namespace tavro::sql
