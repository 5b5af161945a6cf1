#include "util/recent.h"

#include <string>

#include <gtest/gtest.h>

namespace {

std::shared_ptr<const std::string> Text(std::size_t n, char c) { return std::make_shared<const std::string>(n, c); }

using Texts = util::Recent<std::string, std::string>;

Texts Made(std::size_t budget) {
  return Texts(budget, budget / 4, [](const std::string& k, const std::string& t) { return k.size() + t.size(); });
}

// Within the budget every value is found by its exact key; past it the least recently used go
// first; a value over the largest size is not kept, and a key kept again is replaced. A value
// found stays whole after it is dropped.
TEST(Recent, KeepsTheRecentlyUsedWithinTheBudget) {
  Texts texts = Made(4000);
  texts.Keep("a", Text(900, 'a'));
  texts.Keep("b", Text(900, 'b'));
  auto heldB = texts.Find("b");
  texts.Keep("c", Text(900, 'c'));
  ASSERT_TRUE(texts.Find("a"));  // now the most recent
  EXPECT_FALSE(texts.Find("a\\0"));
  EXPECT_FALSE(texts.Find(""));
  texts.Keep("d", Text(900, 'd'));
  texts.Keep("e", Text(900, 'e'));  // over 4000: the least recent, b, goes
  EXPECT_FALSE(texts.Find("b"));
  ASSERT_TRUE(heldB);
  EXPECT_EQ(*heldB, std::string(900, 'b'));
  for (const char* k : {"a", "c", "d", "e"}) {
    auto t = texts.Find(k);
    ASSERT_TRUE(t) << k;
    EXPECT_EQ((*t)[0], k[0]);
  }
  EXPECT_LE(texts.Bytes(), 4000u);
  EXPECT_EQ(texts.Entries(), 4u);

  texts.Keep("big", Text(1001, 'x'));  // over a quarter of the budget
  EXPECT_FALSE(texts.Find("big"));
  texts.Keep("a", Text(10, 'z'));
  EXPECT_EQ(*texts.Find("a"), std::string(10, 'z'));
  EXPECT_EQ(texts.Entries(), 4u);
  EXPECT_EQ(texts.Bytes(), 3 * 901u + 11u);
}

}  // namespace
