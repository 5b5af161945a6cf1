#pragma once
// The text side of the article search: how text splits into words, how words become the terms
// of the full-text index, the match expression for a visitor's query, and the result snippet.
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

// A term as stored in the index column: followed by "_" and padded with "_" to three characters,
// so that the server's shortest-word limit and stop-word list never drop a term ("a" -> "a__",
// "the" -> "the_").
std::string Encode(std::string_view term);

// Appends the encoded terms of `text` to `out`, blank-separated, `times` times over (more weight
// for titles); stops before `out` grows past `maxBytes`.
void AppendIndexText(std::string_view text, int times, std::size_t maxBytes, std::string& out);

// A visitor's query as the distinct words it holds, in order: words lower-cased and cut like
// index words, CJK runs whole.
struct Query {
  std::vector<std::string> words;
  bool empty() const { return words.empty(); }
};
Query ParseQuery(std::string_view q);

// The boolean-mode match expression requiring every word: "+term_" for each word, each pair of a
// CJK run, and "+x*" for a lone CJK character (every pair that starts with it). Only encoded
// terms and these operators appear in it; empty for an empty query.
std::string MatchExpression(const Query& query);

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
