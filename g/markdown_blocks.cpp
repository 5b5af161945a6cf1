#include "g/markdown_blocks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "g/markdown_lines.h"
#include "g/markdown_text.h"

namespace g::markdown {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Tags whose line starts a raw HTML block (with comments and <hr>).
constexpr std::string_view kBlockTags[] = {"p",  "dl",  "h1",  "h2",  "h3",   "h4",  "h5",    "h6", "ol",  "ul",
                                           "del", "div", "ins", "pre", "code", "table", "tr", "td", "blockquote"};

// Index of the block tag whose name starts s[i] (any letter case), or -1; `end` gets the
// position after the name.
int BlockTagAt(std::string_view s, std::size_t i, std::size_t& end) {
  char name[12];
  std::size_t n = 0;
  end = i;
  while (i + n < s.size() && IsAlnum(s[i + n])) {
    if (n == sizeof name) return -1;
    name[n] = Lower(s[i + n]);
    ++n;
  }
  end = i + n;
  std::string_view v(name, n);
  for (std::size_t k = 0; k < std::size(kBlockTags); ++k)
    if (kBlockTags[k] == v) return static_cast<int>(k);
  return -1;
}

void AppendReplacingScriptEnd(std::string& out, std::string_view html) {
  // A closing script tag in a raw block is written as a paragraph end.
  constexpr std::string_view kScriptEnd = "</script>";
  std::size_t start = 0;
  for (std::size_t at; (at = html.find(kScriptEnd, start)) != npos; start = at + kScriptEnd.size()) {
    out.append(html.substr(start, at - start));
    out.append("</p>");
  }
  out.append(html.substr(start));
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

enum class Align { None, Left, Right, Center };

// The cells of a table row: an outer bar at either end is dropped, escaped bars do not split.
void SplitCells(std::string_view line, std::vector<std::string_view>& cells) {
  cells.clear();
  line = Trim(line);
  if (line.starts_with('|')) line.remove_prefix(1);
  if (line.ends_with('|') && !(line.size() >= 2 && line[line.size() - 2] == '\\')) line.remove_suffix(1);
  std::size_t start = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == '|') {
      cells.push_back(Trim(line.substr(start, i - start)));
      start = i + 1;
    }
  }
  cells.push_back(Trim(line.substr(start)));
}

bool ParseAlignments(std::string_view line, std::vector<std::string_view>& cells, std::vector<Align>& aligns) {
  if (!HasPipe(line)) return false;
  SplitCells(line, cells);
  aligns.clear();
  for (std::string_view c : cells) {
    bool left = c.starts_with(':'), right = c.size() > 1 && c.ends_with(':');
    if (left) c.remove_prefix(1);
    if (right) c.remove_suffix(1);
    if (c.empty() || c.find_first_not_of('-') != npos) return false;
    aligns.push_back(left && right ? Align::Center : left ? Align::Left : right ? Align::Right : Align::None);
  }
  return true;
}

// Positions found by one forward scan of a text, looked up by a key and a least position.
struct KeyedIndex {
  struct Entry {
    std::uint64_t key;
    std::size_t pos, end, next;
    bool operator<(const Entry& o) const { return key != o.key ? key < o.key : pos < o.pos; }
  };
  bool built = false;
  std::vector<Entry> entries;

  const Entry* Next(std::uint64_t key, std::size_t from) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), Entry{key, from, 0, 0});
    return it != entries.end() && it->key == key ? &*it : nullptr;
  }
};

// The buffers of the container being parsed at each depth, kept between containers so that a
// text of many small quotes and lists does not allocate for each one. A container uses its own
// depth's buffers while the ones below it use theirs; large ones are given back after use.
struct Scratch {
  std::string quote;
  std::vector<std::string> items;
};

Scratch& ScratchAt(int depth) {
  thread_local std::array<Scratch, kMaxNesting + 1> scratch;
  return scratch[static_cast<std::size_t>(depth)];
}

constexpr std::size_t kKeptScratch = 64 * 1024;

class BlockParser {
 public:
  BlockParser(std::string_view text, int depth, InlineRenderer& inlines, std::string& out)
      : t_(text), depth_(depth), inlines_(inlines), out_(out) {}

  // Writes every block; in a tight list item, paragraphs are written without their element.
  void Run(bool tight) {
    std::size_t p = 0;
    while (p < t_.size()) {
      const Line l = LineAt(p);
      const std::string_view s = Text(l);
      if (int level = HashHeadingLevel(s)) {
        Heading(level, s.substr(static_cast<std::size_t>(level) + 1), true);
        p = l.next;
      } else if (std::size_t q = s.starts_with('<') ? HtmlBlock(l) : 0) {
        p = q;
      } else if (IsBlankLine(s)) {
        p = l.next;
      } else if (Indent(s) >= 4) {
        p = CodeBlock(p);
      } else if (std::size_t f = FencedBlock(l)) {
        p = f;
      } else if (IsRule(s)) {
        Separate();
        out_.append("<hr />\n");
        p = l.next;
      } else if (QuoteMark(s)) {
        p = Quote(p);
      } else if (std::size_t tq = Table(l)) {
        p = tq;
      } else if (ListMarkOf(s)) {
        p = List(p);
      } else {
        p = Paragraph(p, tight);
      }
    }
  }

 private:
  struct Line {
    std::size_t begin, end, next;  // end excludes the line end; next is the following line
  };

  Line LineAt(std::size_t p) const {
    const void* nl = std::memchr(t_.data() + p, '\n', t_.size() - p);
    std::size_t end = nl ? std::size_t(static_cast<const char*>(nl) - t_.data()) : t_.size();
    return {p, end, nl ? end + 1 : end};
  }
  std::string_view Text(const Line& l) const { return t_.substr(l.begin, l.end - l.begin); }

  void Separate() {
    if (wrote_) out_.push_back('\n');
    wrote_ = true;
  }

  void Heading(int level, std::string_view text, bool hashes) {
    text = Trim(text);
    // A closing run of hash signs after a blank is not part of the title.
    std::size_t closing = 0;
    while (hashes && closing < text.size() && text[text.size() - 1 - closing] == '#') ++closing;
    if (closing == text.size() || (closing && text[text.size() - 1 - closing] == ' ')) {
      text.remove_suffix(closing);
      text = Trim(text);
    }
    char tag[] = "<h0>";
    tag[2] = char('0' + level);
    Separate();
    out_.append(tag);
    inlines_.Render(text, out_);
    out_.append("</").append(tag + 1).append("\n");
  }

  void ParagraphText(std::size_t b, std::size_t e, bool tight) {
    std::string_view text = Trim(t_.substr(b, e - b));
    Separate();
    if (!tight) out_.append("<p>");
    inlines_.Render(text, out_);
    if (!tight) out_.append("</p>\n");
  }

  // A paragraph ends at an empty line, or without one at a heading, a rule, a closed fence, a
  // list item, a block quote or indented code; a line under it may make its last line a heading.
  std::size_t Paragraph(std::size_t p, bool tight) {
    std::size_t last = p;
    std::size_t q = LineAt(p).next;
    while (q < t_.size()) {
      const Line l = LineAt(q);
      const std::string_view s = Text(l);
      if (IsBlankLine(s)) break;
      if (int level = UnderlineLevel(s)) {
        if (last > p) ParagraphText(p, last, tight);
        Heading(level, Text(LineAt(last)), false);
        return l.next;
      }
      if (HashHeadingLevel(s) || IsRule(s)) break;
      if (ClosedFence(l)) break;
      if (ListMarkOf(s) || QuoteMark(s) || Indent(s) >= 4) break;
      last = q;
      q = l.next;
    }
    ParagraphText(p, q, tight);
    return q;
  }

  std::size_t CodeBlock(std::size_t p) {
    std::size_t q = p, end = p;
    while (q < t_.size()) {
      const Line l = LineAt(q);
      const std::string_view s = Text(l);
      if (!IsBlankLine(s) && Indent(s) < 4) break;
      if (!IsBlankLine(s)) end = l.next;
      q = l.next;
    }
    Separate();
    out_.append("<pre><code>");
    for (q = p; q < end;) {
      const Line l = LineAt(q);
      std::string_view s = Text(l);
      s.remove_prefix(std::min<std::size_t>(Indent(s), 4));
      AppendEscaped(out_, s);
      out_.push_back('\n');
      q = l.next;
    }
    out_.append("</code></pre>\n");
    return end;
  }

  // Closing fence lines, by mark and count.
  const KeyedIndex::Entry* FenceCloser(char mark, std::size_t count, std::size_t from) {
    if (!fences_.built) {
      fences_.built = true;
      for (std::size_t q = 0; q < t_.size();) {
        const Line l = LineAt(q);
        char m;
        std::size_t c;
        if (IsBareFence(Text(l), m, c)) fences_.entries.push_back({(std::uint64_t(c) << 8) | std::uint8_t(m), l.begin, l.end, l.next});
        q = l.next;
      }
      std::sort(fences_.entries.begin(), fences_.entries.end());
    }
    return fences_.Next((std::uint64_t(count) << 8) | std::uint8_t(mark), from);
  }

  bool ClosedFence(const Line& l) {
    Fence f = FenceOf(Text(l));
    return f.mark && FenceCloser(f.mark, f.count, l.next);
  }

  // Fenced code runs to a line with exactly the same fence; without one it is no code block.
  std::size_t FencedBlock(const Line& l) {
    Fence f = FenceOf(Text(l));
    if (!f.mark) return 0;
    const KeyedIndex::Entry* close = FenceCloser(f.mark, f.count, l.next);
    if (!close) return 0;
    Separate();
    out_.append("<pre");
    if (std::string_view lang = FenceLanguage(f.info); !lang.empty()) {
      out_.append(" lang=\"");
      AppendEscaped(out_, lang);
      out_.push_back('"');
    }
    out_.append("><code>");
    AppendEscaped(out_, t_.substr(l.next, close->pos - l.next));
    out_.append("</code></pre>\n");
    return close->next;
  }

  // "</tag>" of a block tag that ends its line and is followed by an empty line or the end.
  const KeyedIndex::Entry* HtmlCloser(int tag, std::size_t from) {
    if (!htmlEnds_.built) {
      htmlEnds_.built = true;
      for (std::size_t i = t_.find("</"); i != npos; i = t_.find("</", i + 2)) {
        std::size_t j;
        int k = BlockTagAt(t_, i + 2, j);
        if (k < 0 || j >= t_.size() || t_[j] != '>') continue;
        const Line l = LineAt(i);
        if (!IsBlankLine(t_.substr(j + 1, l.end - j - 1))) continue;
        if (l.next < t_.size() && !IsBlankLine(Text(LineAt(l.next)))) continue;
        htmlEnds_.entries.push_back({std::uint64_t(k), i, l.end, l.next});
      }
      std::sort(htmlEnds_.entries.begin(), htmlEnds_.entries.end());
    }
    return htmlEnds_.Next(std::uint64_t(tag), from);
  }

  // The line of the next "-->" that ends its line, at or after `from` (cached: block starts only
  // move forward).
  std::size_t CommentEnd(std::size_t from) {
    if (from < commentFrom_ || from > commentAt_) {
      std::size_t x = from;
      while ((x = t_.find("-->", x)) != npos) {
        const Line l = LineAt(x);
        if (IsBlankLine(t_.substr(x + 3, l.end - x - 3))) break;
        x += 3;
      }
      commentFrom_ = from;
      commentAt_ = x;
    }
    return commentAt_;
  }

  void HtmlOut(std::size_t b, std::size_t e) {
    Separate();
    AppendReplacingScriptEnd(out_, Trim(t_.substr(b, e - b)));
    out_.push_back('\n');
  }

  // A raw HTML block: a comment, an <hr> tag, or one of the block tags up to its closing tag.
  std::size_t HtmlBlock(const Line& l) {
    const std::string_view s = Text(l);
    if (s.starts_with("<!--")) {
      std::size_t at = CommentEnd(l.begin + 4);
      if (at == npos) return 0;
      const Line last = LineAt(at);
      HtmlOut(l.begin, last.end);
      return last.next;
    }
    std::size_t j;
    int tag = BlockTagAt(s, 1, j);
    const bool rule = tag < 0 && j == 3 && Lower(s[1]) == 'h' && Lower(s[2]) == 'r';
    if (tag < 0 && !rule) return 0;
    if (j < s.size() && s[j] != '>' && s[j] != ' ' && s[j] != '/') return 0;
    if (rule) {
      std::size_t gt = s.find('>', j);
      if (gt == npos || !IsBlankLine(s.substr(gt + 1))) return 0;
      HtmlOut(l.begin, l.end);
      return l.next;
    }
    const KeyedIndex::Entry* close = HtmlCloser(tag, l.begin + 1);
    if (!close) return 0;
    HtmlOut(l.begin, close->end);
    return close->next;
  }

  // Quote lines lose their mark; a line without one continues the quote unless an empty line
  // comes first and the quote does not go on after it.
  std::size_t Quote(std::size_t p) {
    const bool drop = depth_ >= kMaxNesting;
    std::string& inner = ScratchAt(depth_).quote;
    inner.clear();
    std::size_t q = p;
    while (q < t_.size()) {
      const Line l = LineAt(q);
      std::string_view s = Text(l);
      if (std::size_t mark = QuoteMark(s)) {
        s.remove_prefix(mark);
      } else if (IsBlankLine(s)) {
        if (l.next >= t_.size()) break;
        const std::string_view following = Text(LineAt(l.next));
        if (!QuoteMark(following) && !IsBlankLine(following)) break;
      }
      if (!drop) {
        inner.append(s);
        inner.push_back('\n');
      }
      q = l.next;
    }
    if (drop) return q;
    Separate();
    out_.append("<blockquote>\n");
    BlockParser(inner, depth_ + 1, inlines_, out_).Run(false);
    out_.append("</blockquote>\n");
    if (inner.capacity() > kKeptScratch) std::string().swap(inner);
    return q;
  }

  // A line that may continue an item's paragraph without being indented.
  static bool Lazy(std::string_view s) {
    return !HashHeadingLevel(s) && !IsRule(s) && !FenceOf(s).mark && !QuoteMark(s) && !ListMarkOf(s);
  }

  std::size_t List(std::size_t p) {
    const bool drop = depth_ >= kMaxNesting;
    const ListMark first = ListMarkOf(Text(LineAt(p)));
    std::vector<std::string>& items = ScratchAt(depth_).items;
    std::size_t used = 0;  // items of this list; the strings beyond are kept for reuse
    bool loose = false;
    std::size_t indent = 0;  // continuation indent of the current item
    std::size_t blanks = 0;  // empty lines not yet given to an item
    std::size_t q = p;
    while (q < t_.size()) {
      const Line l = LineAt(q);
      const std::string_view s = Text(l);
      if (IsBlankLine(s)) {
        ++blanks;
        q = l.next;
        continue;
      }
      const std::size_t lead = Indent(s);
      if (used == 0 || lead < indent) {
        if (used != 0 && IsRule(s)) break;
        const ListMark m = ListMarkOf(s);
        if (m && m.ordered == first.ordered) {
          if (used != 0 && blanks) loose = true;
          if (used == items.size()) items.emplace_back();
          items[used++].clear();
          if (!drop) items[used - 1].append(s.substr(m.content)).push_back('\n');
          indent = m.indent;
          blanks = 0;
          q = l.next;
          continue;
        }
        if (blanks || !Lazy(s)) break;
        if (!drop) items[used - 1].append(s.substr(lead)).push_back('\n');
        q = l.next;
        continue;
      }
      if (blanks) {
        loose = true;
        if (!drop) items[used - 1].append(blanks, '\n');
        blanks = 0;
      }
      if (!drop) items[used - 1].append(s.substr(indent)).push_back('\n');
      q = l.next;
    }
    if (drop) return q;

    Separate();
    if (!first.ordered)
      out_.append("<ul>\n");
    else if (first.number == 1)
      out_.append("<ol>\n");
    else
      out_.append("<ol start=\"").append(std::to_string(first.number)).append("\">\n");
    for (std::size_t i = 0; i < used; ++i) {
      out_.append("<li>");
      BlockParser(items[i], depth_ + 1, inlines_, out_).Run(!loose);
      while (out_.back() == '\n') out_.pop_back();
      out_.append("</li>\n");
      if (items[i].capacity() > kKeptScratch) std::string().swap(items[i]);
    }
    if (items.size() > 256) {
      items.resize(256);
      items.shrink_to_fit();
    }
    out_.append(first.ordered ? "</ol>\n" : "</ul>\n");
    return q;
  }

  // A table: a header row, a separator row with as many cells, then every following row that
  // holds a bar. Short rows are filled with empty cells while the table has written no more
  // cells than it has bytes, so that a wide header over many bare rows costs linear time.
  std::size_t Table(const Line& head) {
    if (head.next >= t_.size() || !HasPipe(Text(head))) return 0;
    const Line sep = LineAt(head.next);
    if (!ParseAlignments(Text(sep), cells_, aligns_)) return 0;
    SplitCells(Text(head), cells_);
    if (cells_.size() != aligns_.size()) return 0;

    Separate();
    out_.append("<table>\n<thead>\n");
    std::size_t budget = sep.next - head.begin;
    Row(budget);
    out_.append("</thead>\n\n<tbody>\n");
    std::size_t q = sep.next;
    while (q < t_.size()) {
      const Line l = LineAt(q);
      if (!HasPipe(Text(l))) break;
      SplitCells(Text(l), cells_);
      budget += l.next - l.begin;
      Row(budget);
      q = l.next;
    }
    out_.append("</tbody>\n</table>\n");
    return q;
  }

  void Row(std::size_t& budget) {
    out_.append("<tr>\n");
    const std::size_t columns = aligns_.size();
    std::size_t shown = std::min(cells_.size(), columns);
    budget = budget > shown ? budget - shown : 0;
    std::size_t filled = std::min(columns - shown, budget);
    budget -= filled;
    for (std::size_t c = 0; c < shown + filled; ++c) {
      switch (aligns_[c]) {
        case Align::Left: out_.append("<td align=\"left\">"); break;
        case Align::Right: out_.append("<td align=\"right\">"); break;
        case Align::Center: out_.append("<td align=\"center\">"); break;
        case Align::None: out_.append("<td>"); break;
      }
      if (c < shown) inlines_.Render(cells_[c], out_);
      out_.append("</td>\n");
    }
    out_.append("</tr>\n");
  }

  std::string_view t_;
  int depth_;
  InlineRenderer& inlines_;
  std::string& out_;
  bool wrote_ = false;
  KeyedIndex fences_, htmlEnds_;
  std::size_t commentFrom_ = 1, commentAt_ = 0;
  std::vector<std::string_view> cells_;
  std::vector<Align> aligns_;
};

}  // namespace

void RenderBlocks(std::string_view text, InlineRenderer& inlines, std::string& out) {
  BlockParser(text, 0, inlines, out).Run(false);
}

}  // namespace g::markdown
