#include "g/markdown_inline.h"

#include <algorithm>

#include "g/markdown_text.h"

namespace g::markdown {

namespace {

constexpr std::size_t npos = std::string_view::npos;

struct CharSet {
  bool has[256] = {};
  constexpr explicit CharSet(const char* chars) {
    for (; *chars; ++chars) has[static_cast<unsigned char>(*chars)] = true;
  }
  bool operator()(char c) const { return has[static_cast<unsigned char>(c)]; }
};
// Characters that may begin something the first pass records, and the second pass writes.
constexpr CharSet kScanSpecial("\\`<[]*_~");
constexpr CharSet kInlineSpecial("\n\\&`<*_~[!:");
constexpr CharSet kMailLocal(".!#$%&'*+/=?^_`{|}~-");

int DelimIndex(char c) { return c == '*' ? 0 : c == '_' ? 1 : 2; }

std::size_t RunLength(std::string_view s, std::size_t i, std::size_t e) {
  std::size_t j = i;
  while (j < e && s[j] == s[i]) ++j;
  return j - i;
}

std::uint32_t U32(std::size_t v) { return static_cast<std::uint32_t>(v); }

// An opening or closing tag whose name begins with "script", in any letter case.
bool IsScriptTag(std::string_view tag) {
  std::size_t i = tag.size() > 1 && tag[1] == '/' ? 2 : 1;
  static constexpr std::string_view kScript = "script";
  if (tag.size() < i + kScript.size()) return false;
  for (std::size_t k = 0; k < kScript.size(); ++k)
    if (Lower(tag[i + k]) != kScript[k]) return false;
  return true;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The text shown for an address: a "mailto:" or "mailto://" prefix is left out.
std::string_view Shown(std::string_view address) {
  if (address.starts_with("mailto:")) {
    address.remove_prefix(7);
    if (address.starts_with("//")) address.remove_prefix(2);
  }
  return address;
}

}  // namespace

void InlineRenderer::Render(std::string_view text, std::string& out) {
  if (text.size() >= kNone) {  // positions are kept in 32 bits
    AppendEscaped(out, text);
    return;
  }
  s_ = text;
  out_ = &out;
  Scan();
  Inline(0, text.size(), 0, kNormal);
}

// First pass: code spans, autolinks and raw tags (opaque to everything else), matching square
// brackets, and the delimiter runs that may close emphasis. Decided left to right once, so the
// second pass never searches ahead.
void InlineRenderer::Scan() {
  tokens_.clear();
  brackets_.clear();
  tokenCursor_ = bracketCursor_ = 0;
  stack_.clear();
  for (auto& row : closers_)
    for (auto& v : row) v.clear();
  tickRuns_.clear();
  ticksIndexed_ = false;
  commentFrom_ = 1;
  commentAt_ = 0;
  for (auto& c : next_) c = NextCache{};

  const std::size_t n = s_.size();
  std::size_t lastBracket = npos;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s_[i];
    if (!kScanSpecial(c)) continue;
    switch (c) {
      case '\\':
        if (i + 1 < n && IsEscapable(s_[i + 1])) ++i;
        break;
      case '`': {
        std::size_t k = RunLength(s_, i, n);
        std::size_t j = FindTickCloser(k, i + k);
        if (j != npos) {
          tokens_.push_back({U32(i), U32(j + k), TokenKind::Code, U32(k)});
          i = j + k - 1;
        } else {
          i += k - 1;
        }
        break;
      }
      case '<': {
        TokenKind kind{};
        if (std::size_t len = TagLength(i, kind)) {
          tokens_.push_back({U32(i), U32(i + len), kind, 0});
          i += len - 1;
        }
        break;
      }
      case '[':
        stack_.push_back(U32(brackets_.size()));
        brackets_.push_back({U32(i), kNone, false});
        lastBracket = i;
        break;
      case ']':
        if (!stack_.empty()) {
          Bracket& b = brackets_[stack_.back()];
          stack_.pop_back();
          b.close = U32(i);
          b.flat = lastBracket == b.open;
        }
        lastBracket = i;
        break;
      default: {  // '*', '_', '~'
        std::size_t len = RunLength(s_, i, n);
        // A run closes only after a non-blank character; a single '*' or '_' only before the
        // end, a blank or punctuation, so that intra-word marks stay plain.
        if (i > 0 && !IsBlank(s_[i - 1]) && len <= 3) {
          std::size_t after = i + len;
          if (c == '~') {
            if (len == 2) closers_[2][1].push_back(U32(i));
          } else if (len > 1 || after == n || IsBlank(s_[after]) || IsPunct(s_[after])) {
            closers_[DelimIndex(c)][len - 1].push_back(U32(i));
          }
        }
        i += len - 1;
      }
    }
  }
}

std::size_t InlineRenderer::FindTickCloser(std::size_t ticks, std::size_t from) {
  if (!ticksIndexed_) {
    const std::size_t n = s_.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (s_[i] != '`') continue;
      std::size_t k = RunLength(s_, i, n);
      tickRuns_.push_back((std::uint64_t(k) << 32) | i);
      i += k - 1;
    }
    std::sort(tickRuns_.begin(), tickRuns_.end());
    ticksIndexed_ = true;
  }
  auto it = std::lower_bound(tickRuns_.begin(), tickRuns_.end(), (std::uint64_t(ticks) << 32) | from);
  if (it != tickRuns_.end() && (*it >> 32) == ticks) return static_cast<std::size_t>(*it & 0xffffffffu);
  return npos;
}

std::size_t InlineRenderer::NextCommentEnd(std::size_t from) {
  if (from < commentFrom_ || from > commentAt_) {
    commentFrom_ = from;
    commentAt_ = s_.find("-->", from);
  }
  return commentAt_;
}

std::size_t InlineRenderer::NextUnescaped(char c, std::size_t from) {
  NextCache& k = next_[c == '"' ? 0 : c == '\'' ? 1 : 2];
  if (from < k.from || from > k.at) {
    std::size_t j = from;
    while (j < s_.size() && s_[j] != c) j += s_[j] == '\\' ? 2 : 1;
    k = {from, j < s_.size() ? j : npos};
  }
  return k.at;
}

// Length of an autolink, HTML comment or tag starting at s_[i] == '<', or 0. Every scan stops
// at the next '<' at the latest (comments use a cached search), so the first pass stays linear.
std::size_t InlineRenderer::TagLength(std::size_t i, TokenKind& kind) {
  const std::size_t n = s_.size();
  if (i + 2 >= n) return 0;
  if (s_.substr(i, 4) == "<!--") {
    std::size_t end = NextCommentEnd(i + 4);
    if (end == npos) return 0;
    kind = TokenKind::Comment;
    return end + 3 - i;
  }
  if (IsLetter(s_[i + 1])) {  // <scheme:address>
    std::size_t j = i + 1;
    while (j < n && j - i <= 33 && (IsAlnum(s_[j]) || s_[j] == '+' || s_[j] == '.' || s_[j] == '-')) ++j;
    if (j < n && s_[j] == ':' && j - i > 2) {
      std::size_t k = j + 1;
      while (k < n && !IsBlank(s_[k]) && s_[k] != '<' && s_[k] != '>') ++k;
      if (k < n && s_[k] == '>') {
        kind = TokenKind::AutoUrl;
        return k + 1 - i;
      }
    }
  }
  {  // <local@domain>
    std::size_t j = i + 1;
    while (j < n && (IsAlnum(s_[j]) || kMailLocal(s_[j]))) ++j;
    if (j > i + 1 && j < n && s_[j] == '@') {
      std::size_t k = j + 1;
      while (k < n && (IsAlnum(s_[k]) || s_[k] == '.' || s_[k] == '-')) ++k;
      if (k > j + 1 && k < n && s_[k] == '>') {
        kind = TokenKind::AutoMail;
        return k + 1 - i;
      }
    }
  }
  std::size_t j = i + 1;
  if (s_[j] == '/') ++j;
  if (j >= n || !IsLetter(s_[j])) return 0;
  while (j < n && (IsAlnum(s_[j]) || s_[j] == '-')) ++j;
  if (j < n && s_[j] != '>') {
    if (!IsBlank(s_[j]) && s_[j] != '/') return 0;
    while (j < n && s_[j] != '>' && s_[j] != '<') ++j;
  }
  if (j >= n || s_[j] != '>') return 0;
  kind = TokenKind::Tag;
  return j + 1 - i;
}

// The second pass asks for positions in increasing order, so both lookups first try the entry
// after the previous answer and fall back to a binary search only when the order breaks.
template <typename Entry, typename Pos>
const Entry* FindFrom(const std::vector<Entry>& v, std::size_t& cursor, std::size_t i, Pos pos) {
  if (cursor < v.size()) {
    std::size_t c = cursor;
    if (pos(v[c]) < i && c + 1 < v.size()) ++c;
    if (pos(v[c]) == i) {
      cursor = c;
      return &v[c];
    }
    if (pos(v[c]) > i && (c == 0 || pos(v[c - 1]) < i)) {
      cursor = c;
      return nullptr;
    }
  }
  auto it = std::lower_bound(v.begin(), v.end(), i, [&](const Entry& x, std::size_t at) { return pos(x) < at; });
  cursor = static_cast<std::size_t>(it - v.begin());
  return it != v.end() && pos(*it) == i ? &*it : nullptr;
}

const InlineRenderer::Token* InlineRenderer::TokenAt(std::size_t i) {
  return FindFrom(tokens_, tokenCursor_, i, [](const Token& t) { return std::size_t{t.start}; });
}

const InlineRenderer::Bracket* InlineRenderer::BracketAt(std::size_t i) {
  return FindFrom(brackets_, bracketCursor_, i, [](const Bracket& b) { return std::size_t{b.open}; });
}

std::size_t InlineRenderer::FindCloser(char c, std::size_t len, std::size_t from, std::size_t limit) const {
  const auto& v = closers_[DelimIndex(c)][len - 1];
  auto it = std::lower_bound(v.begin(), v.end(), U32(from));
  return it != v.end() && *it < limit ? *it : npos;
}

void InlineRenderer::Flush(std::size_t from, std::size_t to) {
  if (to > from) AppendEscaped(*out_, s_.substr(from, to - from));
}

// Second pass over s_[b, e): plain text is copied escaped in runs; constructs found by the first
// pass are written as they come. Each byte is visited by one call only.
void InlineRenderer::Inline(std::size_t b, std::size_t e, int depth, unsigned mode) {
  std::string& out = *out_;
  std::size_t pending = b, i = b;
  while (i < e) {
    const char c = s_[i];
    if (!kInlineSpecial(c)) {
      ++i;
      continue;
    }
    std::size_t next = 0;  // the position after a construct written here
    switch (c) {
      case '\n': {
        std::size_t t = i;
        while (t > pending && s_[t - 1] == ' ') --t;
        Flush(pending, t);
        out.append(mode & kPlain ? " " : "<br />\n");
        next = i + 1;
        while (next < e && s_[next] == ' ') ++next;
        break;
      }
      case '\\':
        if (i + 1 < e && IsEscapable(s_[i + 1])) {
          Flush(pending, i);
          AppendEscaped(out, s_.substr(i + 1, 1));
          next = i + 2;
        }
        break;
      case '&':
        if (std::size_t len = EntityLength(s_.substr(i, e - i))) {
          Flush(pending, i);
          out.append(s_.substr(i, len));
          next = i + len;
        }
        break;
      case '`':
      case '<':
        if (const Token* t = TokenAt(i); t && t->end <= e) {
          Flush(pending, i);
          EmitToken(*t, mode);
          next = t->end;
        } else if (c == '`') {
          i += RunLength(s_, i, e);
          continue;
        }
        break;
      case '*':
      case '_':
      case '~':
        next = Emphasis(i, e, depth, mode, pending);
        if (!next) {
          i += RunLength(s_, i, e);
          continue;
        }
        break;
      case '[':
        next = Link(i, e, depth, mode, false, pending);
        break;
      case '!':
        if (i + 1 < e && s_[i + 1] == '[') next = Link(i, e, depth, mode, true, pending);
        break;
      case ':':
        next = BareLink(i, b, pending, e, mode);
        break;
    }
    if (next) {
      pending = i = next;
    } else {
      ++i;
    }
  }
  Flush(pending, e);
}

void InlineRenderer::EmitToken(const Token& t, unsigned mode) {
  std::string& out = *out_;
  std::string_view raw = s_.substr(t.start, t.end - t.start);
  switch (t.kind) {
    case TokenKind::Code: {
      std::string_view code = TrimBlanks(raw.substr(t.ticks, raw.size() - 2 * t.ticks));
      if (!(mode & kPlain)) out.append("<code>");
      AppendEscaped(out, code);
      if (!(mode & kPlain)) out.append("</code>");
      break;
    }
    case TokenKind::AutoUrl:
    case TokenKind::AutoMail: {
      std::string_view address = raw.substr(1, raw.size() - 2);
      std::string_view shown = Shown(address);
      if (!(mode & (kPlain | kInLink))) {
        out.append("<a href=\"");
        if (t.kind == TokenKind::AutoMail) out.append("mailto:");
        AppendEscaped(out, address);
        out.append("\">");
      }
      AppendEscaped(out, shown);
      if (!(mode & (kPlain | kInLink))) out.append("</a>");
      break;
    }
    case TokenKind::Tag:
      // Script tags are left out wherever they stand inline; what they enclose stays as text.
      if (!(mode & kPlain) && !IsScriptTag(raw)) out.append(raw);
      break;
    case TokenKind::Comment:
      if (!(mode & kPlain)) out.append(raw);
      break;
  }
}

// Emphasis, strong emphasis, both, or strikethrough opened by the run at s_[i]; returns the
// position after its closing run, or 0 when the run is plain text.
std::size_t InlineRenderer::Emphasis(std::size_t i, std::size_t e, int depth, unsigned mode, std::size_t pending) {
  if (depth >= kMaxNesting) return 0;
  const char c = s_[i];
  const std::size_t len = RunLength(s_, i, e);
  if (i + len >= e || IsBlank(s_[i + len])) return 0;  // a blank never follows an opening run
  // No emphasis inside words: like a closing run, an opening '*' or '_' run must stand after the
  // start, a blank or punctuation, so snake_case_name _word_ emphasises only the last word.
  if (c != '~' && i > 0 && !IsBlank(s_[i - 1]) && !IsPunct(s_[i - 1])) return 0;
  const bool plain = mode & kPlain;
  std::string& out = *out_;
  auto tag = [&](const char* t) {
    if (!plain) out.append(t);
  };
  auto span = [&](const char* open, std::size_t from, std::size_t to, const char* close) {
    tag(open);
    Inline(from, to, depth + 1, mode);
    tag(close);
  };

  if (c == '~') {
    if (len != 2) return 0;
    std::size_t q = FindCloser(c, 2, i + 2, e);
    if (q == npos) return 0;
    Flush(pending, i);
    span("<del>", i + 2, q, "</del>");
    return q + 2;
  }
  if (len == 1 || len == 2) {
    std::size_t q = FindCloser(c, len, i + len, e);
    if (q == npos) return 0;
    Flush(pending, i);
    if (len == 1)
      span("<em>", i + 1, q, "</em>");
    else
      span("<strong>", i + 2, q, "</strong>");
    return q + len;
  }
  if (len != 3) return 0;

  // Three marks: whichever closing run comes first decides how the two spans nest.
  std::size_t q1 = FindCloser(c, 1, i + 3, e), q2 = FindCloser(c, 2, i + 3, e), q3 = FindCloser(c, 3, i + 3, e);
  std::size_t first = std::min({q1, q2, q3});
  if (first == npos) return 0;
  Flush(pending, i);
  if (first == q3) {
    span("<strong><em>", i + 3, q3, "</em></strong>");
    return q3 + 3;
  }
  if (first == q2) {
    std::size_t outer = FindCloser(c, 1, q2 + 2, e);
    if (outer == npos) {
      out.push_back(c);
      span("<strong>", i + 3, q2, "</strong>");
      return q2 + 2;
    }
    span("<em><strong>", i + 3, q2, "</strong>");
    span("", q2 + 2, outer, "</em>");
    return outer + 1;
  }
  std::size_t outer = FindCloser(c, 2, q1 + 1, e);
  if (outer == npos) {
    out.append(2, c);
    span("<em>", i + 3, q1, "</em>");
    return q1 + 1;
  }
  span("<strong><em>", i + 3, q1, "</em>");
  span("", q1 + 1, outer, "</strong>");
  return outer + 2;
}

// An inline link "(url "title")" after the brackets; every scan stops early or is cached.
bool InlineRenderer::InlineDest(std::size_t x, std::size_t e, Dest& d) {
  auto skipBlanks = [&] {
    while (x < e && IsBlank(s_[x])) ++x;
  };
  skipBlanks();
  if (x >= e) return false;
  if (s_[x] == '<') {
    std::size_t y = x + 1;
    while (y < e && s_[y] != '>' && s_[y] != '\n' && s_[y] != '<') y += s_[y] == '\\' ? 2 : 1;
    if (y >= e || s_[y] != '>') return false;
    d.url = s_.substr(x + 1, y - x - 1);
    x = y + 1;
  } else {
    std::size_t y = x;
    int parens = 0;
    while (y < e) {
      const char ch = s_[y];
      if (ch == '\\' && y + 1 < e && IsEscapable(s_[y + 1])) {
        y += 2;
        continue;
      }
      if (IsBlank(ch)) break;
      if (ch == '(') {
        if (++parens > 32) return false;
      } else if (ch == ')') {
        if (parens == 0) break;
        --parens;
      }
      ++y;
    }
    if (parens != 0) return false;
    d.url = s_.substr(x, y - x);
    x = y;
  }
  const bool blank = x < e && IsBlank(s_[x]);
  skipBlanks();
  if (x >= e) return false;
  d.title = {};
  if (blank && (s_[x] == '"' || s_[x] == '\'' || s_[x] == '(')) {
    const char close = s_[x] == '(' ? ')' : s_[x];
    std::size_t y = NextUnescaped(close, x + 1);
    if (y == npos || y >= e) return false;
    d.title = s_.substr(x + 1, y - x - 1);
    x = y + 1;
    skipBlanks();
  }
  if (x >= e || s_[x] != ')') return false;
  d.end = x + 1;
  return true;
}

void InlineRenderer::AppendAttr(const char* name, std::string_view raw, bool unescape) {
  std::string& out = *out_;
  out.push_back(' ');
  out.append(name);
  out.append("=\"");
  if (unescape) {
    scratch_.clear();
    AppendUnescaped(scratch_, raw);
    AppendEscaped(out, scratch_);
  } else {
    AppendEscaped(out, raw);
  }
  out.push_back('"');
}

// A link or image whose text opens at s_[i] ("[" or "!["): inline, full reference, collapsed or
// shortcut reference. Returns the position after it, or 0 when it is plain text.
std::size_t InlineRenderer::Link(std::size_t i, std::size_t e, int depth, unsigned mode, bool image,
                                 std::size_t pending) {
  if (depth >= kMaxNesting) return 0;
  if (!image && (mode & kInLink)) return 0;  // links do not nest
  const std::size_t o = image ? i + 1 : i;
  const Bracket* br = BracketAt(o);
  if (!br || br->close == kNone || br->close >= e) return 0;
  const std::size_t m = br->close;
  const std::size_t r = m + 1;

  std::string_view url, title;
  bool unescape = true;
  std::size_t end = 0;
  if (r < e && s_[r] == '(') {
    Dest d;
    if (!InlineDest(r + 1, e, d)) return 0;
    url = d.url;
    title = d.title;
    end = d.end;
  } else {
    std::string_view label;
    bool found = false;
    if (r < e && s_[r] == '[') {
      const Bracket* second = BracketAt(r);
      if (second && second->close != kNone && second->close < e && second->flat) {
        label = s_.substr(r + 1, second->close - r - 1);
        end = second->close + 1;
        found = !label.empty();
      }
    }
    if (!found) {
      if (!br->flat) return 0;
      label = s_.substr(o + 1, m - o - 1);
      if (!end) end = m + 1;
    }
    const LinkRef* ref = refs_.Find(label);
    if (!ref) return 0;
    url = ref->dest;
    title = ref->title;
    unescape = false;
  }

  Flush(pending, i);
  std::string& out = *out_;
  if (mode & kPlain) {
    Inline(o + 1, m, depth + 1, kPlain);
  } else if (image) {
    out.append("<img");
    AppendAttr("src", url, unescape);
    out.append(" alt=\"");
    Inline(o + 1, m, depth + 1, kPlain);
    out.push_back('"');
    if (!title.empty()) AppendAttr("title", title, unescape);
    out.append(" />");
  } else {
    out.append("<a");
    AppendAttr("href", url, unescape);
    if (!title.empty()) AppendAttr("title", title, unescape);
    out.push_back('>');
    Inline(o + 1, m, depth + 1, mode | kInLink);
    out.append("</a>");
  }
  return end;
}

// A bare address found at its "://": the scheme letters before it are still unwritten text.
std::size_t InlineRenderer::BareLink(std::size_t i, std::size_t b, std::size_t pending, std::size_t e,
                                     unsigned mode) {
  if (mode & (kPlain | kInLink)) return 0;
  if (i + 3 >= e || s_[i + 1] != '/' || s_[i + 2] != '/' || !IsAlnum(s_[i + 3])) return 0;
  std::size_t k = i;
  while (k > b && i - k <= 6 && IsLetter(s_[k - 1])) --k;
  if (i - k > 6 || k < pending || (k > b && IsLetter(s_[k - 1]))) return 0;
  const std::string_view scheme = s_.substr(k, i - k);
  if (scheme != "http" && scheme != "https" && scheme != "ftp" && scheme != "mailto") return 0;

  std::size_t y = i + 3;
  while (y < e && !IsBlank(s_[y])) ++y;
  // A sentence's closing punctuation is not part of the address, unless escaped.
  char last = s_[y - 1];
  if ((last == '.' || last == ',' || last == ';') && s_[y - 2] != '\\') --y;
  // Nor is a closing bracket or quote whose opening partner lies outside it.
  last = s_[y - 1];
  char open = 0;
  switch (last) {
    case ')': open = '('; break;
    case ']': open = '['; break;
    case '}': open = '{'; break;
    case '"':
    case '\'': open = last; break;
    default: break;
  }
  if (open) {
    std::size_t opens = 0, closes = 0;
    for (std::size_t j = k; j + 1 < y; ++j) {
      if (s_[j] == open)
        ++opens;
      else if (s_[j] == last)
        ++closes;
    }
    bool partner = open == last ? opens % 2 == 1 : opens > closes;
    if (!partner) --y;
  }

  Flush(pending, k);
  scratch_.clear();
  AppendUnescaped(scratch_, s_.substr(k, y - k));
  std::string& out = *out_;
  out.append("<a href=\"");
  AppendEscaped(out, scratch_);
  out.append("\">");
  AppendEscaped(out, Shown(scratch_));
  out.append("</a>");
  return y;
}

}  // namespace g::markdown
