// ParseBool and environment references, which every adapter shares.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tavro/config/config.h"

namespace tavro::config {
namespace {

// Pins down ParseBool and ExpandValueEnv, the value helpers the configuration adapters share.
// ParseBool accepts only the listed spellings of true and false, with no mixed case or surrounding
// spaces, and of numbers only 1 and 0; anything else fails with a message that quotes the input,
// escaping quotes and newlines. ExpandValueEnv rewrites a value only when the whole text is one
// ${...} reference, and takes the fallback after "||" when the variable is unset or empty.
TEST(ParseBool, Texts) {
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True", "YES", "yes", "Yes", "Y", "y", "ON", "on", "On"}) {
    auto r = ParseBool(t);
    ASSERT_TRUE(r) << t;
    EXPECT_TRUE(*r) << t;
  }
  for (const char* f : {"0", "f", "F", "false", "FALSE", "False", "NO", "no", "No", "N", "n", "OFF", "off", "Off"}) {
    auto r = ParseBool(f);
    ASSERT_TRUE(r) << f;
    EXPECT_FALSE(*r) << f;
  }
  struct Bad {
    std::string value, error;
  } bad[] = {
      {"", "parsing \"\": invalid syntax"},
      {"maybe", "parsing \"maybe\": invalid syntax"},
      {"tRUE", "parsing \"tRUE\": invalid syntax"},
      {" yes", "parsing \" yes\": invalid syntax"},
      {"oN", "parsing \"oN\": invalid syntax"},
      {"say \"x\"\n", "parsing \"say \\\"x\\\"\\n\": invalid syntax"},
  };
  for (const auto& b : bad) {
    // The string_view overload is chosen explicitly; the last bad case shows quotes and a newline
    // escaped in the message.
    auto r = ParseBool(std::string_view(b.value));
    ASSERT_FALSE(r) << b.value;
    EXPECT_EQ(r.error().message(), b.error);
  }
}

TEST(ParseBool, OtherKinds) {
  struct Case {
    BoolInput in;
    std::optional<bool> want;
    std::string error;
  } cases[] = {
      {true, true, ""},
      {false, false, ""},
      {int8_t{1}, true, ""},
      {int8_t{0}, false, ""},
      {int32_t{1}, true, ""},
      {int64_t{0}, false, ""},
      {1.0, true, ""},
      {0.0, false, ""},
      {int32_t{2}, std::nullopt, "parsing \"2\": invalid syntax"},
      {int8_t{-1}, std::nullopt, "parsing \"-1\": invalid syntax"},
      {0.5, std::nullopt, "parsing \"0.5\": invalid syntax"},
      {std::monostate{}, std::nullopt, "parsing <nil>: invalid syntax"},
  };
  // Each case expects either a value or, when want is empty, the exact failure; 2, -1 and 0.5 fail
  // because only 1 and 0 map to a boolean, and the empty alternative prints as <nil>.
  for (const auto& c : cases) {
    auto r = ParseBool(c.in);
    if (c.want) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// A variable set to an empty text counts as absent and takes the fallback, just like an unset one.
TEST(ExpandValueEnv, References) {
  ::setenv("TAVRO_ENV_TEST_A", "alpha", 1);
  ::setenv("TAVRO_ENV_TEST_EMPTY", "", 1);
  ::unsetenv("TAVRO_ENV_TEST_UNSET");
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"${TAVRO_ENV_TEST_A}", "alpha"},
      {"${TAVRO_ENV_TEST_A||fallback}", "alpha"},
      {"${TAVRO_ENV_TEST_UNSET||fallback}", "fallback"},
      {"${TAVRO_ENV_TEST_EMPTY||fallback}", "fallback"},
      {"${TAVRO_ENV_TEST_UNSET}", ""},
      {"${TAVRO_ENV_TEST_UNSET||}", ""},
      {"${TAVRO_ENV_TEST_UNSET||a||b}", "a||b"},
      {"${TAVRO_ENV_TEST_UNSET||x}y}", "x}y"},
      {"${TAVRO_ENV_TEST_A}y}", "alpha"},  // only the name before the first "}" counts
      {"${TAVRO_ENV_TEST_A|x}", ""},       // a single bar is part of the name
      {"${}", ""},
      {"$TAVRO_ENV_TEST_A", "$TAVRO_ENV_TEST_A"},
      {"${TAVRO_ENV_TEST_A", "${TAVRO_ENV_TEST_A"},
      {"x${TAVRO_ENV_TEST_A}", "x${TAVRO_ENV_TEST_A}"},
      {"${TAVRO_ENV_TEST_A} ", "${TAVRO_ENV_TEST_A} "},
      {"$}", "$}"},
      {"", ""},
  };
  // The fallback is everything after the first "||", so "a||b" survives whole; a reference with
  // any text before or after it is left exactly as written.
  for (const auto& c : cases) EXPECT_EQ(ExpandValueEnv(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tavro::config
