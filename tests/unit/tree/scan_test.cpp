// The segment scanner: names and expression text for each kind of pattern segment.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tavro/tree.h"

namespace {

// One row of expectations for splitSegment: whether the segment holds a parameter, the parameter
// names in order, and the derived regular expression, which stays empty where the segment needs
// none, as for a plain ":id", a splat or fixed text.
struct ScanCase {
  const char* segment;
  bool isParam;
  std::vector<std::string> names;
  std::string regexp;
};

// gtest calls this to print a failing parameter, so a failure shows just the segment text.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.segment; }

class SegmentScanner : public ::testing::TestWithParam<ScanCase> {};

TEST_P(SegmentScanner, GivesNamesAndExpression) {
  const ScanCase& c = GetParam();
  tavro::SegmentScan got = tavro::splitSegment(c.segment);
  EXPECT_EQ(got.isParam, c.isParam);
  EXPECT_EQ(got.params, c.names);
  EXPECT_EQ(got.regexp, c.regexp);
}

INSTANTIATE_TEST_SUITE_P(
    Segments, SegmentScanner,
    ::testing::Values(
        ScanCase{":id", true, {":id"}, ""},
        ScanCase{":id:int", true, {":id"}, "([0-9]+)"},
        ScanCase{":name:string", true, {":name"}, "([\\w]+)"},
        ScanCase{":id([0-9]+)", true, {":id"}, "([0-9]+)"},
        ScanCase{":id([0-9]+)_:name", true, {":id", ":name"}, "([0-9]+)_(.+)"},
        ScanCase{":id.html", true, {":id"}, "(.+).html"},
        ScanCase{"cms_:id_:page.html", true, {":id_", ":page"}, "cms_(.+)(.+).html"},
        ScanCase{"cms_:id(.+)_:page.html", true, {":id", ":page"}, "cms_(.+)_(.+).html"},
        ScanCase{"user:id", true, {":id"}, "user"},
        ScanCase{"?:id", true, {":", ":id"}, ""},
        // Typed names inside longer segments and escaped characters.
        ScanCase{"v:id:int.json", true, {":id"}, "v([0-9]+).json"},
        ScanCase{":id\\.x", true, {":id"}, "(.+)\\.x"},
        // Splats, the path-and-extension segment and fixed text.
        ScanCase{"*", true, {":splat"}, ""},
        ScanCase{"*rest", true, {":splat"}, ""},
        ScanCase{"*.*", true, {".", ":path", ":ext"}, ""},
        ScanCase{"article", false, {}, ""},
        ScanCase{"a*b", false, {}, ""}),
    [](const ::testing::TestParamInfo<ScanCase>& info) {
      // gtest test names may hold only letters, digits and underscores, so every other character
      // becomes '_'; the index prefix keeps two segments that map to the same characters apart,
      // e.g. "*.*" at index 14 gives "14____".
      std::string name = std::to_string(info.index) + "_";
      // The cast to unsigned char is needed because std::isalnum on a negative char, such as a
      // UTF-8 byte, is undefined.
      for (char c : std::string(info.param.segment)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
