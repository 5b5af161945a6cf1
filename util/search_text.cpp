/*
 * Decodes UTF-8 strictly and classes each character as separator, word or CJK; Tokenize groups
 * runs of one class, and the rest works from its tokens. Terms and TermWeights turn an article's
 * fields into index terms, while ParseQuery and Slots turn a query into required terms, splitting
 * CJK runs into overlapping pairs on both sides so they meet. Marks finds query words as merged
 * byte ranges, which Excerpt escapes and wraps for Snippet and Marked.
 */
#include "util/search_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "tavro/http/responses.h"

namespace util::search {

namespace {

enum class Kind { kSeparator, kWord, kCjk };

struct Char {
  char32_t cp = 0;      // meaningless when !valid
  std::size_t len = 1;  // bytes taken
  bool valid = false;
};

// The character at `i`; a byte that starts no well-formed sequence is invalid and one long.
Char Decode(std::string_view s, std::size_t i) {
  // Bytes are read unsigned; cont checks `left`, so a sequence cut off by the text's end is
  // invalid rather than read past it.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const std::size_t left = s.size() - i;
  auto cont = [&](std::size_t k) { return k < left && (p[k] & 0xC0) == 0x80; };
  const unsigned char c = p[0];
  if (c < 0x80) return {c, 1, true};
  // Leads 0xC0 and 0xC1 could only encode ASCII overlong, so two-byte forms start at 0xC2; C3 A9
  // gives (0x03 << 6) | 0x29 = 0xE9.
  if (c >= 0xC2 && c <= 0xDF && cont(1)) return {char32_t((c & 0x1F) << 6 | (p[1] & 0x3F)), 2, true};
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    char32_t cp = (c & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    // Overlong forms below 0x800 and UTF-16 surrogates are rejected.
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {cp, 3, true};
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    char32_t cp = (c & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF) return {};
    return {cp, 4, true};
  }
  // An invalid result is one byte long, so callers step a single byte and try the next.
  return {};
}

bool In(char32_t cp, char32_t lo, char32_t hi) { return cp >= lo && cp <= hi; }

bool IsCjk(char32_t cp) {
  return In(cp, 0x3040, 0x30FA) || In(cp, 0x30FC, 0x30FF) ||  // kana (not the middle dot)
         In(cp, 0x3100, 0x312F) ||                            // bopomofo
         In(cp, 0x3400, 0x4DBF) || In(cp, 0x4E00, 0x9FFF) ||  // ideographs
         In(cp, 0xAC00, 0xD7AF) ||                            // hangul syllables
         In(cp, 0xF900, 0xFAFF) || In(cp, 0xFF66, 0xFF9F);    // compatibility ideographs, half-width kana
}

Kind Classify(const Char& ch) {
  // In ASCII only letters and digits join words, so an apostrophe splits a word in two.
  if (!ch.valid) return Kind::kSeparator;
  const char32_t cp = ch.cp;
  if (cp < 0x80) {
    const bool alnum = (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    return alnum ? Kind::kWord : Kind::kSeparator;
  }
  // Checked before the full-width range below, so half-width kana count as CJK, not as separators.
  if (IsCjk(cp)) return Kind::kCjk;
  // Four-byte characters cannot be stored in the blog's tables, so they never join a term.
  if (cp >= 0x10000) return Kind::kSeparator;
  if (cp < 0xC0 || cp == 0xD7 || cp == 0xF7) return Kind::kSeparator;  // Latin-1 signs and symbols
  if (In(cp, 0x2000, 0x2BFF) || In(cp, 0x2E00, 0x2E7F) || In(cp, 0x3000, 0x303F) || cp == 0x30FB)
    return Kind::kSeparator;  // punctuation, symbols, arrows, shapes, CJK punctuation
  if (In(cp, 0xE000, 0xF8FF) || In(cp, 0xFE00, 0xFE6F) || In(cp, 0xFFF0, 0xFFFF) || cp == 0xFEFF)
    return Kind::kSeparator;  // private use, variation selectors, small and vertical forms
  // Of the full- and half-width forms only full-width digits and Latin letters are word
  // characters.
  if (In(cp, 0xFF00, 0xFFEF))
    return (In(cp, 0xFF10, 0xFF19) || In(cp, 0xFF21, 0xFF3A) || In(cp, 0xFF41, 0xFF5A)) ? Kind::kWord
                                                                                         : Kind::kSeparator;
  return Kind::kWord;
}

// A non-CJK word lower-cased (ASCII letters; the index's collation folds the rest) and cut to
// kMaxWordChars characters.
std::string NormalWord(std::string_view word) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < word.size() && chars < kMaxWordChars; ++chars) {
    const Char ch = Decode(word, i);
    for (std::size_t k = 0; k < ch.len; ++k) {
      char c = word[i + k];
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    i += ch.len;
  }
  return out;
}

// The byte offsets of the characters of a CJK run, and its end.
std::vector<std::size_t> CharStarts(std::string_view run) {
  std::vector<std::size_t> starts;
  // Decode's length is at least one, so the walk ends; n characters give n + 1 offsets.
  for (std::size_t i = 0; i < run.size(); i += Decode(run, i).len) starts.push_back(i);
  starts.push_back(run.size());
  return starts;
}

// Query words are single tokens, so the first character tells a CJK run; the empty check also
// keeps Marks' find loop off an empty word, which would match at the same offset forever.
bool IsCjkWord(std::string_view word) { return !word.empty() && Classify(Decode(word, 0)) == Kind::kCjk; }

void AppendEscaped(std::string_view text, std::string& out) { out += tavro::http::HTMLEscape(text); }

// The byte ranges of `plain` where query words occur, sorted and without overlaps.
std::vector<std::pair<std::size_t, std::size_t>> Marks(std::string_view plain, const Query& query) {
  std::vector<std::pair<std::size_t, std::size_t>> marks;
  for (const Token& t : Tokenize(plain)) {
    std::string_view text = plain.substr(t.begin, t.end - t.begin);
    // Other words must equal a query word after the same normalization; a CJK run is searched for
    // each CJK query word as a substring.
    if (!t.cjk) {
      const std::string word = NormalWord(text);
      if (std::find(query.words.begin(), query.words.end(), word) != query.words.end())
        marks.emplace_back(t.begin, t.end);
      continue;
    }
    // Both are whole characters of valid UTF-8, so a byte match starts and ends on characters.
    for (const std::string& w : query.words) {
      if (!IsCjkWord(w)) continue;
      for (std::size_t at = text.find(w); at != std::string_view::npos; at = text.find(w, at + w.size()))
        marks.emplace_back(t.begin + at, t.begin + at + w.size());
    }
  }
  std::sort(marks.begin(), marks.end());
  std::vector<std::pair<std::size_t, std::size_t>> merged;
  for (const auto& m : marks) {
    // Ranges that overlap or touch merge: (0,6), (3,9), (9,12) give (0,12), so Excerpt never opens
    // one mark inside another.
    if (!merged.empty() && m.first <= merged.back().second) merged.back().second = std::max(merged.back().second, m.second);
    else merged.push_back(m);
  }
  return merged;
}

// The start of the character before byte `i` (0 at the start).
std::size_t PrevChar(std::string_view s, std::size_t i) {
  if (i == 0) return 0;
  --i;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

std::vector<Token> Tokenize(std::string_view text) {
  std::vector<Token> tokens;
  Token current;
  Kind currentKind = Kind::kSeparator;
  for (std::size_t i = 0; i < text.size();) {
    const Char ch = Decode(text, i);
    const Kind kind = Classify(ch);
    // A token starts wherever the class changes, so letters followed by ideographs give two
    // tokens; separator runs are tracked but never kept.
    if (kind != currentKind) {
      if (currentKind != Kind::kSeparator) tokens.push_back(current);
      current = Token{i, i, kind == Kind::kCjk};
      currentKind = kind;
    }
    i += ch.len;
    current.end = i;
  }
  if (currentKind != Kind::kSeparator) tokens.push_back(current);
  return tokens;
}

std::vector<std::string> Terms(std::string_view text) {
  std::vector<std::string> terms;
  for (const Token& t : Tokenize(text)) {
    std::string_view word = text.substr(t.begin, t.end - t.begin);
    if (!t.cjk) {
      terms.push_back(NormalWord(word));
      continue;
    }
    const std::vector<std::size_t> starts = CharStarts(word);
    // A one-character run is its own term; n ≥ 2 characters give n − 1 overlapping pairs, e.g.
    // offsets 0, 3, 6, 9 of three ideographs give [0,6) and [3,9).
    if (starts.size() == 2) {
      terms.emplace_back(word);
      continue;
    }
    for (std::size_t k = 0; k + 2 < starts.size(); ++k)
      terms.emplace_back(word.substr(starts[k], starts[k + 2] - starts[k]));
  }
  return terms;
}

std::vector<TermWeight> TermWeights(const std::vector<Field>& fields, std::size_t maxTerms) {
  std::vector<TermWeight> out;
  std::unordered_map<std::string, std::size_t> at;  // term -> index in out
  std::vector<long long> counts;
  for (const Field& f : fields) {
    for (std::string& term : Terms(f.text)) {
      auto found = at.find(term);
      if (found != at.end()) {
        counts[found->second] += f.weight;
        continue;
      }
      // Once maxTerms terms are held, new ones are dropped, while held terms keep counting.
      if (out.size() >= maxTerms) continue;
      at.emplace(term, out.size());
      out.push_back({std::move(term), 0});
      counts.push_back(f.weight);
    }
  }
  // Counts below 1, from fields of weight 0 or less, are taken as 1 so log2 stays finite; counts
  // 1, 2 and 3 give 10, 20 and 10 + 15 = 25.
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i].weight = 10 + static_cast<int>(10 * std::log2(static_cast<double>(std::max(1LL, counts[i]))));
  return out;
}

Query ParseQuery(std::string_view q) {
  Query query;
  for (const Token& t : Tokenize(q)) {
    std::string_view text = q.substr(t.begin, t.end - t.begin);
    // CJK runs are kept whole, not cut to kMaxWordChars.
    std::string word = t.cjk ? std::string(text) : NormalWord(text);
    if (std::find(query.words.begin(), query.words.end(), word) == query.words.end())
      query.words.push_back(std::move(word));
  }
  return query;
}

std::vector<Slot> Slots(const Query& query) {
  std::vector<Slot> slots;
  auto add = [&](Slot slot) {
    if (std::find(slots.begin(), slots.end(), slot) == slots.end()) slots.push_back(std::move(slot));
  };
  for (const std::string& w : query.words) {
    if (!IsCjkWord(w)) {
      add({w, false});
      continue;
    }
    const std::vector<std::size_t> starts = CharStarts(w);
    // A lone CJK character is a prefix slot, since the index holds it alone only when its run was
    // one character; a longer run requires each of its pairs.
    if (starts.size() == 2) {
      add({w, true});
      continue;
    }
    for (std::size_t k = 0; k + 2 < starts.size(); ++k)
      add({w.substr(starts[k], starts[k + 2] - starts[k]), false});
  }
  return slots;
}

namespace {

// [start, end) of `plain` escaped, the marks inside it wrapped, "…" on the sides cut off.
std::string Excerpt(std::string_view plain, const std::vector<std::pair<std::size_t, std::size_t>>& marks,
                    std::size_t start, std::size_t end) {
  std::string out;
  if (start > 0) out += "…";
  std::size_t at = start;
  // Marks are sorted and disjoint; one straddling start is clipped to it. None may run past end:
  // Snippet widens end over a cut match and Marked passes the whole text.
  for (const auto& m : marks) {
    if (m.second <= start) continue;
    if (m.first >= end) break;
    const std::size_t from = std::max(m.first, start);
    AppendEscaped(plain.substr(at, from - at), out);
    out += "<mark>";
    AppendEscaped(plain.substr(from, m.second - from), out);
    out += "</mark>";
    at = m.second;
  }
  AppendEscaped(plain.substr(at, end - at), out);
  if (end < plain.size()) out += "…";
  return out;
}

}  // namespace

std::string Marked(std::string_view text, const Query& query) {
  return Excerpt(text, Marks(text, query), 0, text.size());
}

std::string Snippet(std::string_view plain, const Query& query, std::size_t maxChars) {
  const auto marks = Marks(plain, query);
  // Some context before the first match, starting after a blank when one is near.
  std::size_t start = 0;
  if (!marks.empty()) {
    start = marks.front().first;
    // Steps back up to maxChars / 3 characters; with maxChars 150, up to 50 characters precede the
    // first match.
    for (std::size_t n = 0; n < maxChars / 3 && start > 0; ++n) start = PrevChar(plain, start);
    if (start > 0) {
      const std::size_t blank = plain.find(' ', start);
      // A blank within 40 bytes after start and before the match moves start past it, so the
      // excerpt tends to open on a word.
      if (blank != std::string_view::npos && blank < marks.front().first && blank - start < 40) start = blank + 1;
    }
  }
  std::size_t end = start;
  // End is counted from start, so the context before the match uses part of maxChars.
  for (std::size_t n = 0; n < maxChars && end < plain.size(); ++n) end += Decode(plain, end).len;
  // A match cut by the end is shown whole.
  for (const auto& m : marks)
    if (m.first < end && m.second > end) end = m.second;
  return Excerpt(plain, marks, start, end);
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Char ch = Decode(text, i);
    // Each invalid byte is dropped alone: 'a', 0xFF, 'b' gives "ab"; valid four-byte characters
    // are kept.
    if (ch.valid) out.append(text.substr(i, ch.len));
    i += ch.len;
  }
  return out;
}

std::size_t CharCount(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += Decode(text, i).len) ++n;
  return n;
}

}  // namespace util::search
