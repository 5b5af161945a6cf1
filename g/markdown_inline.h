#pragma once
// The inline pass: emphasis, code spans, links, images, raw tags, escapes, entities and bare
// addresses inside one paragraph, heading or table cell.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "g/markdown_refs.h"

namespace g::markdown {

// Renders inline text to HTML. One object serves a whole document so that its scratch space is
// reused; every call costs time proportional to the text (plus a logarithm for lookups).
class InlineRenderer {
 public:
  explicit InlineRenderer(const LinkRefs& refs) : refs_(refs) {}

  // Appends the HTML of `text`; a line end inside it becomes a line break element.
  void Render(std::string_view text, std::string& out);

 private:
  enum Mode : unsigned { kNormal = 0, kInLink = 1, kPlain = 2 };
  enum class TokenKind : std::uint8_t { Code, AutoUrl, AutoMail, Tag, Comment };
  struct Token {
    std::uint32_t start, end;
    TokenKind kind;
    std::uint32_t ticks;  // backtick run length of a code span
  };
  struct Bracket {
    std::uint32_t open, close;  // close is kNone while unmatched
    bool flat;                  // no other bracket between open and close
  };
  struct Dest {
    std::string_view url, title;
    std::size_t end = 0;
  };
  static constexpr std::uint32_t kNone = UINT32_MAX;

  void Scan();
  std::size_t FindTickCloser(std::size_t ticks, std::size_t from);
  std::size_t TagLength(std::size_t i, TokenKind& kind);
  std::size_t NextCommentEnd(std::size_t from);
  std::size_t NextUnescaped(char c, std::size_t from);

  void Inline(std::size_t b, std::size_t e, int depth, unsigned mode);
  void Flush(std::size_t from, std::size_t to);
  void EmitToken(const Token& t, unsigned mode);
  std::size_t Emphasis(std::size_t i, std::size_t e, int depth, unsigned mode, std::size_t pending);
  std::size_t Link(std::size_t i, std::size_t e, int depth, unsigned mode, bool image, std::size_t pending);
  std::size_t BareLink(std::size_t i, std::size_t b, std::size_t pending, std::size_t e, unsigned mode);
  bool InlineDest(std::size_t x, std::size_t e, Dest& d);
  std::size_t FindCloser(char c, std::size_t len, std::size_t from, std::size_t limit) const;
  const Token* TokenAt(std::size_t i);
  const Bracket* BracketAt(std::size_t i);
  void AppendAttr(const char* name, std::string_view raw, bool unescape);

  const LinkRefs& refs_;
  std::string_view s_;
  std::string* out_ = nullptr;
  std::vector<Token> tokens_;
  std::vector<Bracket> brackets_;
  std::size_t tokenCursor_ = 0, bracketCursor_ = 0;
  std::vector<std::uint32_t> stack_;
  std::vector<std::uint32_t> closers_[3][3];  // [*, _, ~][run length 1..3]: runs that may close
  std::vector<std::uint64_t> tickRuns_;       // (length << 32 | start) of backtick runs, sorted
  bool ticksIndexed_ = false;
  std::size_t commentFrom_ = 0, commentAt_ = 0;
  struct NextCache {
    std::size_t from = 1, at = 0;  // empty: from > at
  } next_[3];
  std::string scratch_;
};

}  // namespace g::markdown
