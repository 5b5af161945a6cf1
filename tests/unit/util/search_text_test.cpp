/*
 * Checks the search helpers: splitting text into lower-cased words and overlapping CJK pairs,
 * weighting terms across fields, parsing a query into words and the slots to match, and building
 * escaped snippets with matched words marked.
 */
#include "util/search_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace search_text_test {  // named: its program compiles several files as one unit

using util::search::Query;
using Words = std::vector<std::string>;

std::string Repeat(const std::string& piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

// Runs of letters and digits, accented ones included, become lower-cased words. A CJK run of n
// characters gives its n - 1 overlapping pairs, and a single character gives itself. Four-byte
// characters and malformed bytes separate terms, and a word is cut to 40 bytes.
TEST(SearchTerms, WordsAndCjkPairs) {
  struct Case {
    std::string what;
    std::string text;
    Words terms;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"words lower-cased", "Hello, World!", {"hello", "world"}},
      {"digits are word characters", "C++20 and x86_64", {"c", "20", "and", "x86", "64"}},
      {"accented letters stay in the word", "Café über", {"café", "über"}},
      {"two ideographs are one pair", "中文", {"中文"}},
      {"a run is its overlapping pairs", "我爱中文", {"我爱", "爱中", "中文"}},
      {"a lone ideograph is itself", "字", {"字"}},
      {"CJK punctuation separates runs", "中文，汉字。", {"中文", "汉字"}},
      {"a run next to a word splits from it", "C语言is", {"c", "语言", "is"}},
      {"kana and hangul pair like ideographs", "ひらがな 한국어", {"ひら", "らが", "がな", "한국", "국어"}},
      {"four-byte characters separate", "ab\xF0\x9F\x98\x80" "cd 中\xF0\xA0\x80\x80文", {"ab", "cd", "中", "文"}},
      {"malformed UTF-8 separates", "ab\xFF" "cd\xE4\xB8", {"ab", "cd"}},
      {"an overlong slash is no letter", "a\xC0\xAF" "b", {"a", "b"}},
      {"markup and operators separate", "+go -<b>\"x\"</b>*~@(y)", {"go", "b", "x", "b", "y"}},
      {"long words are cut", Repeat("a", 50), {Repeat("a", 40)}},
  };
  for (const auto& c : cases) EXPECT_EQ(util::search::Terms(c.text), c.terms) << c.what;
}

// Each term's count is summed over fields with their weights, and terms keep their order of first
// appearance. The expected weights fit ten times one plus the base-2 logarithm of that count,
// truncated: 1 gives 10, 2 gives 20, 4 + 1 = 5 gives 33, and 1024 gives 110. maxTerms limits how
// many distinct terms are kept, but repeats of a kept term still count.
TEST(SearchTerms, WeightsGrowWithTheLogarithmOfTheWeightedCount) {
  using util::search::TermWeight;
  using TW = std::vector<TermWeight>;
  struct Case {
    std::string what;
    std::vector<util::search::Field> fields;
    std::size_t maxTerms;
    TW weights;
  };
  const std::string many = Repeat("word ", 1024);
  const Case cases[] = {
      {"once each, in order of appearance", {{"Go 中文 go", 1}}, 100, TW{{"go", 20}, {"中文", 10}}},
      {"field weights add up", {{"alpha", 4}, {"beta alpha", 1}}, 100, TW{{"alpha", 33}, {"beta", 10}}},
      {"a frequent word counts logarithmically", {{many, 1}}, 100, TW{{"word", 110}}},
      {"at most maxTerms terms, repeats still counted", {{"a b c a", 1}}, 2, TW{{"a", 20}, {"b", 10}}},
      {"nothing to index", {{"", 4}, {"+-*", 1}}, 100, TW{}},
  };
  for (const auto& c : cases) EXPECT_EQ(util::search::TermWeights(c.fields, c.maxTerms), c.weights) << c.what;
}

// Query words are lower-cased and kept once each, and operators and quotes only separate them.
// Slots turns a CJK word into its pairs, each of them required. A lone ideograph becomes a prefix
// slot (true) that matches any pair starting with it. Four-byte characters are dropped.
TEST(SearchQuery, WordsAndSlots) {
  using util::search::Slot;
  using Slots = std::vector<Slot>;
  struct Case {
    std::string what;
    std::string q;
    Words words;
    Slots slots;
  };
  const Case cases[] = {
      {"empty", "", {}, {}},
      {"blanks only", "  \t ", {}, {}},
      {"one word", "Tavro", {"tavro"}, {{"tavro", false}}},
      {"every word required, repeats once", "go GO fast", {"go", "fast"}, {{"go", false}, {"fast", false}}},
      {"a Chinese word", "中文", {"中文"}, {{"中文", false}}},
      {"a longer run needs each pair", "汉字编码", {"汉字编码"}, {{"汉字", false}, {"字编", false}, {"编码", false}}},
      {"a lone ideograph finds pairs starting with it", "字", {"字"}, {{"字", true}}},
      {"operators are separators",
       "+a -b *c \"d\" (e) ~f <g> @h",
       {"a", "b", "c", "d", "e", "f", "g", "h"},
       {{"a", false}, {"b", false}, {"c", false}, {"d", false}, {"e", false}, {"f", false}, {"g", false}, {"h", false}}},
      {"operators only", "+-*\"()~<>@%_", {}, {}},
      {"LIKE wildcards never reach a term", "a%b_c", {"a", "b", "c"}, {{"a", false}, {"b", false}, {"c", false}}},
      {"markup", "<script>alert(1)</script>", {"script", "alert", "1"}, {{"script", false}, {"alert", false}, {"1", false}}},
      {"four-byte characters are dropped", "\xF0\x9F\x98\x80 ok", {"ok"}, {{"ok", false}}},
      {"SQL quotes are separators", "x' OR '1'='1", {"x", "or", "1"}, {{"x", false}, {"or", false}, {"1", false}}},
  };
  for (const auto& c : cases) {
    Query q = util::search::ParseQuery(c.q);
    EXPECT_EQ(q.words, c.words) << c.what;
    EXPECT_EQ(util::search::Slots(q), c.slots) << c.what;
  }
}

// Every character that HTML treats specially is escaped, quotes as numeric references, and whole
// words are marked in any case. maxChars counts characters, not bytes. With no match the snippet
// is the start with an ellipsis. A far match is centred with a leading ellipsis, and a match
// crossing the limit is shown whole.
TEST(SearchSnippet, MarksWordsAndEscapesEverything) {
  struct Case {
    std::string what;
    std::string plain;
    std::string q;
    std::size_t maxChars;
    std::string snippet;
  };
  const std::string filler = Repeat("lorem ", 30);  // 180 characters
  const Case cases[] = {
      {"whole words only, any case", "Go is good. go!", "go", 100, "<mark>Go</mark> is good. <mark>go</mark>!"},
      {"each query word", "fast cars and slow boats", "boats fast", 100,
       "<mark>fast</mark> cars and slow <mark>boats</mark>"},
      {"markup is escaped around and inside", "<b>x & \"y\"</b> 'z'", "b", 100,
       "&lt;<mark>b</mark>&gt;x &amp; &#34;y&#34;&lt;/<mark>b</mark>&gt; &#39;z&#39;"},
      {"a Chinese word inside a run", "我们学习中文和中文字", "中文", 100, "我们学习<mark>中文</mark>和<mark>中文</mark>字"},
      {"no match: the start", "alpha beta gamma", "zeta", 10, "alpha beta…"},
      {"a far match is centred with context", filler + "needle here", "needle", 30,
       "…lorem <mark>needle</mark> here"},
      {"a match cut by the end is shown whole", "abc defghij", "abc defghij", 6,
       "<mark>abc</mark> <mark>defghij</mark>"},
      {"a match in markup-like text stays marked once", "<mark>x</mark>", "mark", 100,
       "&lt;<mark>mark</mark>&gt;x&lt;/<mark>mark</mark>&gt;"},
      {"multibyte characters are never cut", Repeat("字", 10), "zz", 3, "字字字…"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(util::search::Snippet(c.plain, util::search::ParseQuery(c.q), c.maxChars), c.snippet) << c.what;
}

// Marked escapes and marks the whole text without cutting it.
TEST(SearchSnippet, MarkedKeepsTheWholeText) {
  const Query q = util::search::ParseQuery("go 中文");
  EXPECT_EQ(util::search::Marked("Learning Go & <b>中文</b> at length, go on", q),
            "Learning <mark>Go</mark> &amp; &lt;b&gt;<mark>中文</mark>&lt;/b&gt; at length, <mark>go</mark> on");
  EXPECT_EQ(util::search::Marked("", q), "");
}

// ValidUtf8 drops stray bytes and cut-off sequences but keeps four-byte characters. CharCount
// counts code points, with each invalid byte counted as one.
TEST(SearchText, ValidUtf8AndCharCount) {
  EXPECT_EQ(util::search::ValidUtf8("a\xFF" "b\xE4\xB8" "c中\xF0\x9F\x98\x80"), "abc中\xF0\x9F\x98\x80");
  EXPECT_EQ(util::search::CharCount("a中\xF0\x9F\x98\x80"), 3u);
  EXPECT_EQ(util::search::CharCount("\xFF\xFE"), 2u);
}

}  // namespace search_text_test
