/*
 * Tests for FormatTime, which prints a microsecond instant as wall-clock time in a given zone and
 * trims trailing zeros from the fraction. Also tests Value, which stores small integers widened to
 * 64 bits according to their signedness.
 */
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
  // 20:05 UTC plus eight hours is 04:05 on the following day.
  EXPECT_EQ(FormatTime(t, cq), "2024-02-01 04:05:00");  // crosses the date line at UTC+8
  EXPECT_EQ(FormatTime(t, utc), "2024-01-31 20:05:00");
  // 120000 µs prints as .12 because the six-digit fraction loses its trailing zeros; a whole
  // second prints no fraction at all.
  EXPECT_EQ(FormatTime(t + microseconds{120000}, utc), "2024-01-31 20:05:00.12");
  EXPECT_EQ(FormatTime(t + microseconds{1}, utc), "2024-01-31 20:05:00.000001");
}

TEST(Value, IntegersWidenBySignedness) {
  const Value small(int8_t{-56}), wide(uint16_t{7}), text("x"), flag(true), null;
  EXPECT_TRUE(small.is<int64_t>());
  EXPECT_EQ(small.get<int64_t>(), -56);
  EXPECT_TRUE(wide.is<uint64_t>());
  EXPECT_TRUE(text.is<std::string>());
  EXPECT_TRUE(flag.is<bool>());
  EXPECT_TRUE(null.is_null());
}

}  // namespace
}  // namespace tavro::sql
