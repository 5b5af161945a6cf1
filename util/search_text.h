#pragma once
// The text side of the article search: how text splits into words, how words become the terms
// of the index and their weights, what a visitor's query requires, and the result snippet.
// Words are runs of letters and digits; CJK text has no blanks between words, so each run of CJK
// characters is indexed as its overlapping character pairs.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace util::search {

// Longest word kept, in characters; longer words are cut to it, in the index and in queries alike.
inline constexpr std::size_t kMaxWordChars = 40;

// A word of a text: bytes [begin, end), a run of CJK characters or of other letters and digits.
struct Token {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool cjk = false;
};

// The words of `text` in order. Punctuation, symbols, malformed UTF-8 and four-byte characters
// (which the blog's utf8 tables cannot hold) separate words.
std::vector<Token> Tokenize(std::string_view text);

// The index terms of `text`: each word lower-cased (ASCII letters) and cut to kMaxWordChars; each
// CJK run as its overlapping pairs, a lone CJK character as itself.
std::vector<std::string> Terms(std::string_view text);

// A text to index and the weight of each of its terms (a title counts more than the body).
struct Field {
  std::string_view text;
  int weight = 1;
};

// A term of an article and how much it counts for the ranking.
struct TermWeight {
  std::string term;
  int weight = 0;
  bool operator==(const TermWeight&) const = default;
};

// The distinct terms of the fields in order of first appearance, at most `maxTerms`, each
// weighted 10 + 10 * log2(its weighted count) (rounded down): occurrences beyond the first count
// less and less, so a long text does not outrank a title by repetition alone.
std::vector<TermWeight> TermWeights(const std::vector<Field>& fields, std::size_t maxTerms);

// A visitor's query as the distinct words it holds, in order: words lower-cased and cut like
// index words, CJK runs whole.
struct Query {
  std::vector<std::string> words;
  bool empty() const { return words.empty(); }
};
Query ParseQuery(std::string_view q);

// One index term an article must have to match: a term itself, or, for a lone CJK character,
// any term that starts with it (a pair it begins).
struct Slot {
  std::string term;
  bool prefix = false;
  bool operator==(const Slot&) const = default;
};

// What a query requires, without repeats: each word; each pair of a CJK run; a lone CJK
// character as a prefix. Terms hold letters, digits and CJK characters only, never "%" or "_".
std::vector<Slot> Slots(const Query& query);

// Up to about `maxChars` characters of `plain` around the first place a query word occurs (its
// start when none does), HTML-escaped, with every occurrence of a query word wrapped in
// <mark>...</mark> and "…" where text was cut off.
std::string Snippet(std::string_view plain, const Query& query, std::size_t maxChars);

// All of `text` HTML-escaped, with every occurrence of a query word wrapped in <mark>...</mark>.
std::string Marked(std::string_view text, const Query& query);

// `text` with invalid UTF-8 sequences removed (for showing a visitor's input back).
std::string ValidUtf8(std::string_view text);

// The number of characters of UTF-8 `text` (bytes that start none count as one each).
std::size_t CharCount(std::string_view text);

}  // namespace util::search
