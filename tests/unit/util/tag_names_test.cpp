// Keywords typed by the author become the article's tags.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/tag_names.h"

namespace tag_names_test {  // named: its program compiles several files as one unit

TEST(TagNames, KeywordsSplitTrimmedAndOncePerName) {
  using List = std::vector<std::string>;
  struct Case {
    const char* keywords;
    List want;
  } cases[] = {
      {"", {}},
      {" , ,,\t", {}},
      {"Go", {"Go"}},
      {" Go ,web,, GO ", {"Go", "web"}},
      {"C/C++, <b>x</b>", {"C/C++", "<b>x</b>"}},
      {"., .., ..., a.b", {"...", "a.b"}},
      {"数据库，中文, 数据库", {"数据库", "中文"}},
      {"two words, two  words", {"two words", "two  words"}},
      {"line\nbreak ,\r\ntrail", {"line\nbreak", "trail"}},
  };
  for (const Case& c : cases) EXPECT_EQ(util::tags::FromKeywords(c.keywords), c.want) << c.keywords;
}

TEST(TagNames, TrimKeepsInnerSpaces) {
  EXPECT_EQ(util::tags::Trim("  a b \t"), "a b");
  EXPECT_EQ(util::tags::Trim(" \n "), "");
}

}  // namespace tag_names_test
