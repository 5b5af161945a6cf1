/*
 * Normalizes the raw input in one pass into a new string, moving link reference definitions into
 * LinkRefs along the way. Preparer::Run copies printable ASCII runs at once, expands tabs by
 * column, and replaces NUL bytes and invalid UTF-8. At each line end it calls EndLine. EndLine
 * either keeps the finished line with a '\n' or cuts out_ back to the line start when the line is
 * a definition, or the title line following one. titleMayFollow_ carries over exactly one line.
 */
#include "g/markdown_prepare.h"

#include "g/markdown_text.h"

namespace g::markdown {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at s[i] (a byte >= 0x80), or 0.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  // Reading past the end yields 0, so a truncated sequence fails the continuation test.
  auto at = [&](std::size_t k) -> unsigned { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  auto cont = [&](std::size_t k) { return (at(k) & 0xC0) == 0x80; };
  unsigned c = at(0);
  // Lead bytes C0, C1 and F5 to FF fall through to 0.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned c1 = at(1);
    // These checks reject overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    if (c == 0xE0 && c1 < 0xA0) return 0;
    if (c == 0xED && c1 > 0x9F) return 0;
    return cont(1) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned c1 = at(1);
    if (c == 0xF0 && c1 < 0x90) return 0;
    if (c == 0xF4 && c1 > 0x8F) return 0;
    return cont(1) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

std::size_t SkipSpaces(std::string_view s, std::size_t i) {
  while (i < s.size() && s[i] == ' ') ++i;
  return i;
}

// A title in quotes or parentheses that ends the line: `rest` starts at its opening mark.
bool ParseTitle(std::string_view rest, std::string_view& title) {
  if (rest.empty()) return false;
  const char open = rest[0];
  const char close = open == '(' ? ')' : open;
  if (open != '"' && open != '\'' && open != '(') return false;
  std::size_t end = rest.size();
  while (end > 1 && rest[end - 1] == ' ') --end;
  // Trailing spaces are ignored, and at least the opening and closing marks are needed. "'a'"
  // gives "a", and a lone quote is rejected.
  if (end < 2 || rest[end - 1] != close) return false;
  title = rest.substr(1, end - 2);
  return true;
}

// "   [label]: destination "title"" on one line (the line end not included).
bool ParseDefinition(std::string_view line, LinkRefs& refs) {
  std::size_t i = 0;
  while (i < 3 && i < line.size() && line[i] == ' ') ++i;
  if (i >= line.size() || line[i] != '[') return false;
  std::size_t close = i + 1;
  while (close < line.size() && line[close] != ']' && line[close] != '[') close += line[close] == '\\' ? 2 : 1;
  if (close >= line.size() || line[close] != ']') return false;
  std::string_view label = line.substr(i + 1, close - i - 1);
  // Footnotes are off: their definitions stay text.
  if (label.empty() || label.size() > LinkRefs::kMaxLabel || label[0] == '^') return false;
  if (close + 1 >= line.size() || line[close + 1] != ':') return false;
  std::size_t d = SkipSpaces(line, close + 2);
  if (d >= line.size()) return false;
  std::string_view dest;
  std::size_t after;
  if (line[d] == '<') {
    std::size_t end = line.find('>', d + 1);
    if (end == std::string_view::npos) return false;
    dest = line.substr(d + 1, end - d - 1);
    after = end + 1;
  } else {
    after = d;
    while (after < line.size() && line[after] != ' ') ++after;
    dest = line.substr(d, after - d);
  }
  std::size_t t = SkipSpaces(line, after);
  std::string_view title;
  // A title must be separated from the destination by at least one space. Any other text after the
  // destination rejects the whole line.
  if (t < line.size() && (t == after || !ParseTitle(line.substr(t), title))) return false;
  std::string destText, titleText;
  AppendUnescaped(destText, dest);
  AppendUnescaped(titleText, title);
  refs.Add(label, std::move(destText), std::move(titleText));
  return true;
}

class Preparer {
 public:
  // The extra sixteenth leaves room for tab expansion and replacement characters.
  Preparer(std::string_view in, LinkRefs& refs) : in_(in), refs_(refs) { out_.reserve(in.size() + in.size() / 16 + 1); }

  std::string Run() {
    std::size_t lineStart = 0;
    std::size_t column = 0;
    const std::size_t n = in_.size();
    for (std::size_t i = 0; i < n;) {
      const unsigned char c = static_cast<unsigned char>(in_[i]);
      if (c >= 0x20 && c < 0x80) {  // the common case: copy a run of printable ASCII at once
        std::size_t j = i + 1;
        while (j < n && static_cast<unsigned char>(in_[j]) >= 0x20 && static_cast<unsigned char>(in_[j]) < 0x80) ++j;
        out_.append(in_.substr(i, j - i));
        column += j - i;
        i = j;
        continue;
      }
      if (c == '\n' || c == '\r') {
        // CR LF counts as one line end.
        i += (c == '\r' && i + 1 < n && in_[i + 1] == '\n') ? 2 : 1;
        EndLine(lineStart);
        lineStart = out_.size();
        column = 0;
      } else if (c == '\t') {
        // Tabs stop at multiples of 4. At column 2 a tab adds 2 spaces.
        std::size_t spaces = 4 - column % 4;
        out_.append(spaces, ' ');
        column += spaces;
        ++i;
      } else if (c < 0x80) {
        if (c == 0)
          out_.append(kReplacement);
        else
          out_.push_back(static_cast<char>(c));
        ++column;
        ++i;
      } else if (std::size_t len = Utf8Length(in_, i)) {
        out_.append(in_.substr(i, len));
        // A multibyte character counts as one column.
        ++column;
        i += len;
      } else {
        out_.append(kReplacement);
        ++column;
        ++i;
      }
    }
    // A final line without a line end is still checked, and it gains a '\n'.
    if (out_.size() > lineStart) EndLine(lineStart);
    return std::move(out_);
  }

 private:
  // The line out_[start, end) is complete: keep it with its line end, or take it out when it is
  // a reference definition, or the title line of the definition just before it.
  void EndLine(std::size_t start) {
    std::string_view line(out_.data() + start, out_.size() - start);
    std::size_t first = SkipSpaces(line, 0);
    // The mark may be preceded by at most three spaces.
    if (first < line.size() && first < 4) {
      if (line[first] == '[' && ParseDefinition(line, refs_)) {
        out_.resize(start);
        // A title line may follow only when the definition was newly added (Last is null for a
        // duplicate) and had no title of its own.
        titleMayFollow_ = refs_.Last() && refs_.Last()->title.empty();
        return;
      }
      std::string_view title;
      if (titleMayFollow_ && ParseTitle(line.substr(first), title)) {
        AppendUnescaped(refs_.Last()->title, title);
        out_.resize(start);
        titleMayFollow_ = false;
        return;
      }
    }
    titleMayFollow_ = false;
    out_.push_back('\n');
  }

  std::string_view in_;
  LinkRefs& refs_;
  std::string out_;
  bool titleMayFollow_ = false;
};

}  // namespace

std::string Prepare(std::string_view input, LinkRefs& refs) { return Preparer(input, refs).Run(); }

}  // namespace g::markdown
