/*
 * Checks the reading-time estimate for markdown: words at 230 a minute and CJK characters at 500 a
 * minute, rounded up to whole minutes. Markup and link targets are not counted.
 */
#include "util/reading_time.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Repeat(const std::string& piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

TEST(ReadingMinutes, CountsWordsAndCJKCharactersAtTheirOwnPace) {
  struct Case {
    std::string what;
    std::string markdown;
    int minutes;
  };
  // Both paces add up as fractions of a minute: 115 words (half of 230) and 250 ideographs (half
  // of 500) fill one minute exactly, and one more word makes two. Runs of invalid bytes count as
  // words.
  const Case cases[] = {
      {"empty", "", 0},
      {"markup only", "## \n\n- \n---\n```\n```\n", 0},
      {"one word", "hello", 1},
      {"230 words", Repeat("word ", 230), 1},
      {"231 words", Repeat("word ", 231), 2},
      {"words joined by markup", Repeat("**bold**,_it_ ", 230), 2},  // 460 words
      {"500 ideographs", Repeat("字", 500), 1},
      {"501 ideographs", Repeat("字", 501), 2},
      {"mixed", Repeat("word ", 115) + Repeat("漢", 250), 1},
      {"mixed, just over", Repeat("word ", 116) + Repeat("漢", 250), 2},
      {"accented words are words", Repeat("café über ", 150), 2},
      {"link targets are not read", Repeat("[a](/static/uploads/usercontents/editor/x/y/z.png) ", 230), 1},
      {"invalid UTF-8 still counts", Repeat("\xff\xfe ", 231), 2},
      {"a cut-off sequence at the end", "word \xe6\xbc", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(util::ReadingMinutes(c.markdown), c.minutes) << c.what;
}

}  // namespace
