// Typed lookups, defaults, sections, Set and saving of an INI configuration.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tavro/config/config.h"
#include "tavro/config/ini.h"
#include "tests/support/temp_dir.h"

namespace tavro::config {
namespace {

// Writes the text to app.conf in a fresh temporary directory and parses it. A parse error becomes
// a non-fatal failure and yields nullptr, which callers check with ASSERT_TRUE before use.
ConfigerPtr FromText(std::string_view text) {
  tavro::testing::TempDir dir;
  auto parsed = IniConfig().Parse(dir.Write("app.conf", text));
  if (!parsed) ADD_FAILURE() << parsed.error().message();
  return parsed ? *parsed : nullptr;
}

// One value, its expected conversion, or the expected error text.
template <class T>
struct Conversion {
  std::string value;  // written after "v = "; "<absent>" leaves the key out
  // An empty want means the lookup must fail, and error is then compared to the message exactly.
  std::optional<T> want;
  std::string error;
};

// Each case parses a one-key file, or an empty file for "<absent>". A key that is not present is
// looked up like an empty value, so it fails with the same invalid-syntax text quoting "".
template <class T, class Fn>
void CheckConversions(const std::vector<Conversion<T>>& cases, Fn lookup) {
  for (const auto& c : cases) {
    // The parser trims blanks around the value, so a case such as "yes   " reaches the conversion
    // without its trailing spaces.
    auto cfg = FromText(c.value == "<absent>" ? "" : "v = " + c.value + "\n");
    ASSERT_TRUE(cfg);
    Result<T> got = lookup(*cfg);
    if (c.want) {
      ASSERT_TRUE(got) << c.value << ": " << got.error().message();
      EXPECT_EQ(*got, *c.want) << c.value;
    } else {
      ASSERT_FALSE(got) << c.value;
      EXPECT_EQ(got.error().message(), c.error) << c.value;
    }
  }
}

// The lookup asks for "V" while the file defines "v", relying on case-insensitive keys. A sign,
// leading zeros and the full int64 range are accepted. Fractions, hex, underscores, a lone sign
// and an inner tab are rejected, and the tab shows as \t in the message.
TEST(IniLookup, Int) {
  CheckConversions<int64_t>(
      {
          {"42", 42, ""},
          {"-7", -7, ""},
          {"+3", 3, ""},
          {"007", 7, ""},
          {"9223372036854775807", INT64_MAX, ""},
          {"-9223372036854775808", INT64_MIN, ""},
          {"abc", std::nullopt, "strconv.Atoi: parsing \"abc\": invalid syntax"},
          {"<absent>", std::nullopt, "strconv.Atoi: parsing \"\": invalid syntax"},
          {"1.5", std::nullopt, "strconv.Atoi: parsing \"1.5\": invalid syntax"},
          {"0x10", std::nullopt, "strconv.Atoi: parsing \"0x10\": invalid syntax"},
          {"1_000", std::nullopt, "strconv.Atoi: parsing \"1_000\": invalid syntax"},
          {"-", std::nullopt, "strconv.Atoi: parsing \"-\": invalid syntax"},
          {"1\t2", std::nullopt, "strconv.Atoi: parsing \"1\\t2\": invalid syntax"},
          {"9223372036854775808", std::nullopt, "strconv.Atoi: parsing \"9223372036854775808\": value out of range"},
      },
      [](const Configer& c) { return c.Int("V"); });
}

// The rules match Int, but messages name ParseInt. "-9223372036854775809" is one below INT64_MIN,
// so it is out of range.
TEST(IniLookup, Int64NamesItsOwnConversion) {
  CheckConversions<int64_t>(
      {
          {"28080", 28080, ""},
          {"abc", std::nullopt, "strconv.ParseInt: parsing \"abc\": invalid syntax"},
          {"-9223372036854775809", std::nullopt,
           "strconv.ParseInt: parsing \"-9223372036854775809\": value out of range"},
      },
      [](const Configer& c) { return c.Int64("v"); });
}

// Accepted forms include a leading dot, a plus sign, hex with a binary exponent (0x1p-2 = 0.25)
// and case-insensitive infinity names. 1e-400 underflows to 0 with no error, while 1e400 overflows
// into an error. Hex without a p exponent is a syntax error.
TEST(IniLookup, Float) {
  CheckConversions<double>(
      {
          {"1.5", 1.5, ""},
          {"-2e3", -2000, ""},
          {".5", 0.5, ""},
          {"+7", 7, ""},
          {"0x1p-2", 0.25, ""},
          {"Inf", INFINITY, ""},
          {"-infinity", -INFINITY, ""},
          {"1e-400", 0, ""},
          {"1e400", std::nullopt, "strconv.ParseFloat: parsing \"1e400\": value out of range"},
          {"abc", std::nullopt, "strconv.ParseFloat: parsing \"abc\": invalid syntax"},
          {"1e", std::nullopt, "strconv.ParseFloat: parsing \"1e\": invalid syntax"},
          {"0x10", std::nullopt, "strconv.ParseFloat: parsing \"0x10\": invalid syntax"},
          {"<absent>", std::nullopt, "strconv.ParseFloat: parsing \"\": invalid syntax"},
      },
      [](const Configer& c) { return c.Float("v"); });
  // NaN is checked apart from the table because NaN never compares equal to itself, so EXPECT_EQ
  // would fail.
  auto nan = FromText("v = NaN\n")->Float("v");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

// "Yes" and "yes" are accepted but "yES" is not, so only some capitalisations convert. Unlike the
// numeric lookups, the message has no function-name prefix.
TEST(IniLookup, Bool) {
  CheckConversions<bool>(
      {
          {"Yes", true, ""},
          {"yes   ", true, ""},
          {"on", true, ""},
          {"1", true, ""},
          {"off", false, ""},
          {"F", false, ""},
          {"2", std::nullopt, "parsing \"2\": invalid syntax"},
          {"yES", std::nullopt, "parsing \"yES\": invalid syntax"},
          {"<absent>", std::nullopt, "parsing \"\": invalid syntax"},
      },
      [](const Configer& c) { return c.Bool("v"); });
}

// DefaultInt, DefaultInt64, DefaultBool and DefaultFloat fall back when the key is absent or does
// not convert. DefaultString and DefaultStrings fall back only on an empty value, so "bad" still
// gives "x".
TEST(IniLookup, DefaultsApplyWhenAbsentEmptyOrNotConverting) {
  auto cfg = FromText("num = 12\nbad = x\nempty =\nflag = on\nf = 2.5\nlist = a;b\n");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->DefaultInt("num", 1), 12);
  EXPECT_EQ(cfg->DefaultInt("bad", 1), 1);
  EXPECT_EQ(cfg->DefaultInt64("missing", -5), -5);
  EXPECT_EQ(cfg->DefaultBool("flag", false), true);
  EXPECT_EQ(cfg->DefaultBool("bad", true), true);
  EXPECT_EQ(cfg->DefaultFloat("f", 0), 2.5);
  EXPECT_EQ(cfg->DefaultFloat("bad", 9.5), 9.5);
  EXPECT_EQ(cfg->DefaultString("empty", "def"), "def");
  EXPECT_EQ(cfg->DefaultString("bad", "def"), "x");
  EXPECT_EQ(cfg->DefaultStrings("list", {"z"}), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(cfg->DefaultStrings("empty", {"z"}), (std::vector<std::string>{"z"}));
  EXPECT_EQ(cfg->String(""), "");
}

// Only the whole value is trimmed, so blanks and empty pieces around each semicolon stay. An empty
// value or absent key gives an empty list, not one empty string.
TEST(IniLookup, StringsSplitAtEverySemicolon) {
  struct Case {
    const char* line;
    std::vector<std::string> want;
  } cases[] = {
      {"v = a;;b", {"a", "", "b"}},
      {"v = a ; b", {"a ", " b"}},
      {"v = ;", {"", ""}},
      {"v = one", {"one"}},
      {"v =", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(FromText(c.line)->Strings("v"), c.want) << c.line;
}

// Section names match regardless of case ("Db" finds [DB]), and keys inside are stored
// lower-cased. DIY gives the same pairs as a JSON object of strings, so port stays "3306". The two
// lookups report a missing section with different messages.
TEST(IniLookup, SectionsThroughDIYAndGetSection) {
  auto cfg = FromText("a = 1\n[DB]\nHost = h\nport = 3306\n");
  ASSERT_TRUE(cfg);
  auto section = cfg->GetSection("Db");
  ASSERT_TRUE(section);
  EXPECT_EQ(*section, (std::map<std::string, std::string>{{"host", "h"}, {"port", "3306"}}));
  auto diy = cfg->DIY("DB");
  ASSERT_TRUE(diy);
  EXPECT_EQ(*diy, (nlohmann::json{{"host", "h"}, {"port", "3306"}}));
  EXPECT_EQ(cfg->GetSection("nope").error().message(), "not exist section");
  EXPECT_EQ(cfg->DIY("nope").error().message(), "key not find");
  EXPECT_EQ(cfg->DIY("a").error().message(), "key not find");  // DIY names sections, not keys
}

// "S::Old" resolves to the existing s::old and overwrites it. A key with no section goes to
// default, and an unknown section is created. Values are stored verbatim, and success is a falsy
// Error.
TEST(IniSet, StoresRawValuesUnderResolvedKey) {
  auto cfg = FromText("[s]\nold = 1\n");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Set("", "x").message(), "key is empty");
  EXPECT_FALSE(cfg->Set("S::Old", "2"));
  EXPECT_FALSE(cfg->Set("New::Key", "\"${HOME}\""));
  EXPECT_FALSE(cfg->Set("Plain", "p"));
  EXPECT_EQ(cfg->String("s::old"), "2");
  EXPECT_EQ(cfg->String("new::key"), "\"${HOME}\"");  // no quote removal, no expansion
  EXPECT_EQ(cfg->String("default::plain"), "p");
  EXPECT_TRUE(cfg->GetSection("new"));
}

// The saved file lists the default section first, then [a] before [b] although the input had them
// the other way round. Keys are written as key=value, and quotes removed at parse time are not
// restored. Comment-only lines met with an empty buffer ("#", ";", ";   ") leave nothing, and the
// key set with " " does not appear.
TEST(IniSave, WritesDefaultFirstThenSectionsWithComments) {
  auto cfg = FromText(
      "# app name\n#second line\nappname = blog\nhttpport = 80\n"
      "#\n;\n[b]\n;   \nk = v\n"
      "# section a\n[a]\nx = \"quoted\"\n");
  ASSERT_TRUE(cfg);
  ASSERT_FALSE(cfg->Set(" ", "skipped"));
  tavro::testing::TempDir dir;
  ASSERT_FALSE(cfg->SaveConfigFile(dir / "out.conf"));
  EXPECT_EQ(dir.Read("out.conf"),
            "# app name\n#second line\nappname=blog\nhttpport=80\n\n"
            "# section a\n[a]\nx=quoted\n\n"
            "[b]\nk=v\n\n");
}

// An empty comment line following text adds an empty line to the buffer, giving "a\n" with the
// marker stripped. Saving writes that line back as a bare "#".
TEST(IniSave, EmptyCommentLineSurvivesSaving) {
  auto cfg = std::dynamic_pointer_cast<IniConfigContainer>(FromText("#a\n#\nk = v\n"));
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->KeyComment("default", "k"), "a\n");
  tavro::testing::TempDir dir;
  ASSERT_FALSE(cfg->SaveConfigFile(dir / "out.conf"));
  EXPECT_EQ(dir.Read("out.conf"), "#a\n#\nk=v\n\n");
}

// The round trip covers an include, a mixed-case header [S1], a ';' comment and a key added by
// Set. Each section's pairs and comment must match between the original and the re-parsed copy.
TEST(IniSave, RoundTripKeepsValuesAndComments) {
  tavro::testing::TempDir dir;
  dir.Write("inc.conf", "# from include\n[inc]\nz = 26\n");
  auto parsed = IniConfig().Parse(dir.Write("app.conf",
                                            "# c1\na = 1\n[S1]\n; c2\nb = two words\ninclude inc.conf\n"
                                            "# sec\n[s2]\nlist = x;y\n"));
  ASSERT_TRUE(parsed) << parsed.error().message();
  auto original = std::dynamic_pointer_cast<IniConfigContainer>(*parsed);
  ASSERT_FALSE(original->Set("s3::added", "new"));
  ASSERT_FALSE(original->SaveConfigFile(dir / "saved.conf"));

  auto again = IniConfig().Parse(dir / "saved.conf");
  ASSERT_TRUE(again) << again.error().message();
  auto copy = std::dynamic_pointer_cast<IniConfigContainer>(*again);
  for (const char* section : {"default", "s1", "inc", "s2", "s3"}) {
    EXPECT_EQ(*copy->GetSection(section), *original->GetSection(section)) << section;
    EXPECT_EQ(copy->SectionComment(section), original->SectionComment(section)) << section;
  }
  // Comments keep the space that followed the marker, whichever marker was used, and the included
  // file's section comment survives because the save wrote section inc itself.
  EXPECT_EQ(copy->KeyComment("default", "a"), " c1");
  EXPECT_EQ(copy->KeyComment("s1", "b"), " c2");
  EXPECT_EQ(copy->SectionComment("inc"), " from include");
}

TEST(IniSave, UnwritablePathFails) {
  auto cfg = FromText("a = 1\n");
  tavro::testing::TempDir dir;
  Error err = cfg->SaveConfigFile(dir / "no/such/dir.conf");
  // The message has the form "open <path>: <system text>", naming the full path that was tried.
  EXPECT_EQ(err.message(), "open " + (dir / "no/such/dir.conf") + ": no such file or directory");
}

}  // namespace
}  // namespace tavro::config
