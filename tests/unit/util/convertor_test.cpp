/*
 * Checks util::convertor::ToInt64: each integer type converts by value, except that an unsigned
 * 64-bit value keeps its bit pattern and can come out negative. Every other type fails, and
 * template Values are unwrapped first, so a Value holding an integer converts while one holding
 * text or nothing fails the same way. The failure message names the type as string, float64, bool
 * or <nil>.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "util/convertor.h"

using util::convertor::ToInt64;

TEST(ToInt64, IntegerKindsConvertByValue) {
  EXPECT_EQ(*ToInt64(std::uint8_t{200}), 200);
  EXPECT_EQ(*ToInt64(std::int8_t{-5}), -5);
  EXPECT_EQ(*ToInt64(std::uint16_t{65535}), 65535);
  EXPECT_EQ(*ToInt64(std::int32_t{-70000}), -70000);
  // 4000000000 is beyond int32 but fits in int64, so it is kept exactly.
  EXPECT_EQ(*ToInt64(std::uint32_t{4000000000u}), 4000000000);
  EXPECT_EQ(*ToInt64(std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(*ToInt64(45), 45);
  EXPECT_EQ(*ToInt64(std::size_t{45}), 45);
  // Unsigned 64-bit values keep their bits.
  EXPECT_EQ(*ToInt64(std::numeric_limits<std::uint64_t>::max()), -1);
  // 2^63 is one past the int64 maximum; read as int64, its bits are the minimum.
  EXPECT_EQ(*ToInt64(std::uint64_t{9223372036854775808u}), std::numeric_limits<std::int64_t>::min());
}

// Each result is computed when the array is built; a C string and a std::string both report
// `string`, a double `float64`, and nullptr `<nil>`.
TEST(ToInt64, OtherKindsFailWithTheirTypeName) {
  struct Case {
    tavro::Result<std::int64_t> got;
    std::string message;
  };
  const Case cases[] = {
      {ToInt64(std::string("12")), "ToInt64 need numeric not `string`"},
      {ToInt64("12"), "ToInt64 need numeric not `string`"},
      {ToInt64(1.5), "ToInt64 need numeric not `float64`"},
      {ToInt64(true), "ToInt64 need numeric not `bool`"},
      {ToInt64(nullptr), "ToInt64 need numeric not `<nil>`"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.got.ok()) << c.message;
    EXPECT_EQ(c.got.error().message(), c.message);
  }
}

TEST(ToInt64, TemplateValues) {
  using tavro::tmpl::Value;
  EXPECT_EQ(*ToInt64(Value(std::int64_t{-7})), -7);
  EXPECT_EQ(*ToInt64(Value(std::uint64_t{200})), 200);
  // Text is not parsed, so even "7" fails, and an empty Value reports `<nil>`.
  EXPECT_EQ(ToInt64(Value("7")).error().message(), "ToInt64 need numeric not `string`");
  EXPECT_EQ(ToInt64(Value()).error().message(), "ToInt64 need numeric not `<nil>`");
}
