/*
 * Turns template source into a flat token vector by alternating two scanners. lex_text emits the
 * literal text up to the next left delimiter, dropping comments and applying trim markers.
 * lex_action then emits the words of one action up to its right delimiter. The Lexer keeps a
 * cursor, a lazily advanced line counter and a parenthesis depth. run stops as soon as either
 * scanner returns false, so the vector always ends with an Eof or Error token. describe renders a
 * single token for parse error messages.
 */
#include "tavro/tmpl/lexer.h"

#include <cstdio>

#include "tavro/tmpl/utf8.h"

namespace tavro::tmpl {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_alnum_ascii(char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

class Lexer {
 public:
  Lexer(std::string_view in, std::string_view l, std::string_view r) : in_(in), left_(l), right_(r) {}

  std::vector<Token> run() {
    while (true) {
      if (!lex_text()) break;
      if (!lex_action()) break;
    }
    return std::move(out_);
  }

 private:
  std::string_view in_, left_, right_;
  std::size_t pos_ = 0;
  int line_ = 1;
  std::size_t line_pos_ = 0;  // position up to which newlines are counted
  int paren_ = 0;
  std::vector<Token> out_;

  // Lines are counted forward from line_pos_, so calls must come with non-decreasing positions. A
  // smaller p returns the current count without recounting.
  int line_at(std::size_t p) {
    for (; line_pos_ < p && line_pos_ < in_.size(); ++line_pos_)
      if (in_[line_pos_] == '\n') ++line_;
    return line_;
  }
  void emit(Tok t, std::size_t start, std::size_t end) {
    Token tok;
    tok.type = t;
    tok.pos = static_cast<int>(start);
    tok.line = line_at(start);
    tok.val = in_.substr(start, end - start);
    out_.push_back(std::move(tok));
  }
  // val is set only after the token is in the vector, so it views the stored message rather than
  // the moved-from local. No token is pushed after an Error, so that view stays put. Returning
  // false lets callers write "return error(...)" to stop lexing.
  bool error(std::string msg) {
    Token tok;
    tok.type = Tok::Error;
    tok.pos = static_cast<int>(pos_);
    tok.line = line_at(pos_);
    tok.message = std::move(msg);
    out_.push_back(std::move(tok));
    out_.back().val = out_.back().message;
    return false;
  }
  bool starts(std::size_t p, std::string_view s) const { return in_.substr(p, s.size()) == s; }
  // A left trim marker is '-' plus one whitespace byte right after the delimiter; a right one is
  // whitespace plus '-' just before it. Both need two bytes, so "{{-}}" is not a trim.
  bool left_trim_at(std::size_t p) const { return p + 1 < in_.size() && in_[p] == '-' && is_space(in_[p + 1]); }
  bool right_trim_at(std::size_t p) const { return p + 1 < in_.size() && is_space(in_[p]) && in_[p + 1] == '-'; }
  // Right delimiter at p: returns 0 (none), 1 (plain) or 2 (with trim marker).
  int at_right(std::size_t p) const {
    if (right_trim_at(p) && starts(p + 2, right_)) return 2;
    if (starts(p, right_)) return 1;
    return 0;
  }
  std::size_t skip_spaces(std::size_t p) const {
    while (p < in_.size() && is_space(in_[p])) ++p;
    return p;
  }

  // Emits text up to the next left delimiter; false at the end of input.
  bool lex_text() {
   while (true) {
    // The loop repeats only when a comment is skipped; a comment produces no token and text
    // scanning resumes after it.
    std::size_t ld = in_.find(left_, pos_);
    if (ld == std::string_view::npos) {
      if (pos_ < in_.size()) emit(Tok::Text, pos_, in_.size());
      emit(Tok::Eof, in_.size(), in_.size());
      return false;
    }
    std::size_t after = ld + left_.size();
    bool trim = left_trim_at(after);
    std::size_t end = ld;
    // With a trim marker the preceding whitespace is dropped, but never before pos_. For example,
    // "a  {{- x}}" emits Text "a".
    if (trim)
      while (end > pos_ && is_space(in_[end - 1])) --end;
    if (end > pos_) emit(Tok::Text, pos_, end);
    // inner skips the "- " of a trim marker, so the action body starts after it.
    std::size_t inner = after + (trim ? 2 : 0);
    if (starts(inner, "/*")) {
      std::size_t close = in_.find("*/", inner + 2);
      if (close == std::string_view::npos) {
        pos_ = inner;
        return error("unclosed comment");
      }
      std::size_t p = close + 2;
      int r = at_right(p);
      if (r == 0) {
        pos_ = p;
        return error("comment ends before closing delimiter");
      }
      p += (r == 2 ? 2 : 0) + right_.size();
      if (r == 2) p = skip_spaces(p);
      pos_ = p;
      continue;
    }
    emit(Tok::LeftDelim, ld, after);
    pos_ = inner;
    // Parenthesis depth is per action, so each action starts balanced.
    paren_ = 0;
    return true;
   }
  }

  // A word, variable or field must be followed by one of these characters or the right delimiter.
  // Otherwise, for example in "$x+", the following character is reported as bad.
  bool at_terminator(std::size_t p) const {
    if (p >= in_.size()) return true;
    char c = in_[p];
    if (is_space(c) || c == '.' || c == ',' || c == '|' || c == ':' || c == ')' || c == '(') return true;
    return starts(p, right_);
  }

  // Every byte at or above 0x80 starts a UTF-8 sequence that is skipped by its decoded width and
  // counted as part of the word.
  std::size_t scan_word(std::size_t p) const {
    while (p < in_.size()) {
      unsigned char c = static_cast<unsigned char>(in_[p]);
      if (is_alnum_ascii(static_cast<char>(c))) {
        ++p;
      } else if (c >= 0x80) {  // treat non-ASCII letters as identifier characters
        int w;
        utf8::decode(in_, p, w);
        p += w;
      } else {
        break;
      }
    }
    return p;
  }

  // Accepts an optional sign, a base prefix after a leading 0, digits with underscores, a fraction
  // and an exponent. A trailing 'i' is also accepted. If a letter or non-ASCII byte follows, it
  // returns false with p just past that byte; for example, "12ab" stops after 'a'.
  bool scan_number(std::size_t& p) const {
    auto accept = [&](std::string_view set) {
      if (p < in_.size() && set.find(in_[p]) != std::string_view::npos) {
        ++p;
        return true;
      }
      return false;
    };
    auto run = [&](std::string_view set) {
      while (accept(set)) {
      }
    };
    accept("+-");
    std::string_view digits = "0123456789_";
    if (accept("0")) {
      if (accept("xX")) digits = "0123456789abcdefABCDEF_";
      else if (accept("oO")) digits = "01234567_";
      else if (accept("bB")) digits = "01_";
    }
    run(digits);
    if (accept(".")) run(digits);
    // The digit set's length tells the base apart. Decimal (11 characters) allows e/E, as in
    // "1e5". Hex (23) allows p/P, as in "0x1p3", since 'e' is already a hex digit. Octal and
    // binary allow neither.
    if (digits.size() == 11 && accept("eE")) {
      accept("+-");
      run("0123456789_");
    }
    if (digits.size() == 23 && accept("pP")) {
      accept("+-");
      run("0123456789_");
    }
    accept("i");
    if (p < in_.size() && (is_alnum_ascii(in_[p]) || static_cast<unsigned char>(in_[p]) >= 0x80)) {
      ++p;
      return false;
    }
    return true;
  }

  // Emits the tokens of one action; false after an error.
  bool lex_action() {
    // The right delimiter is tested first, so it ends the action even directly after a word. Any
    // parenthesis still open at that point is an error.
    while (true) {
      int r = at_right(pos_);
      if (r) {
        if (paren_ != 0) return error("unclosed left paren");
        std::size_t start = pos_ + (r == 2 ? 2 : 0);
        emit(Tok::RightDelim, start, start + right_.size());
        pos_ = start + right_.size();
        if (r == 2) pos_ = skip_spaces(pos_);
        return true;
      }
      if (pos_ >= in_.size()) return error("unclosed action");
      std::size_t start = pos_;
      char c = in_[pos_];
      // A whitespace run ending just before "-}}" gives its last byte to the trim marker. For "x
      // -}}", the space run shrinks to nothing, the loop repeats, and at_right then returns 2.
      if (is_space(c)) {
        std::size_t p = pos_;
        while (p < in_.size() && is_space(in_[p])) ++p;
        // A lone space before "-}}" belongs to the trim marker.
        if (right_trim_at(p - 1) && starts(p + 1, right_)) {
          --p;
          if (p == pos_) continue;
        }
        emit(Tok::Space, pos_, p);
        pos_ = p;
        continue;
      }
      switch (c) {
        case '=':
          emit(Tok::Assign, pos_, pos_ + 1);
          ++pos_;
          continue;
        case ':':
          // A colon is only valid as the first half of ":=".
          if (pos_ + 1 >= in_.size() || in_[pos_ + 1] != '=') return error("expected :=");
          emit(Tok::Declare, pos_, pos_ + 2);
          pos_ += 2;
          continue;
        case '|':
          emit(Tok::Pipe, pos_, pos_ + 1);
          ++pos_;
          continue;
        // A backslash skips the next byte, so \" does not end the string. Escapes are left for the
        // parser to decode, and a newline before the closing quote is an error.
        case '"': {
          std::size_t p = pos_ + 1;
          while (true) {
            if (p >= in_.size() || in_[p] == '\n') return error("unterminated quoted string");
            if (in_[p] == '\\') {
              p += 2;
              continue;
            }
            if (in_[p] == '"') break;
            ++p;
          }
          emit(Tok::String, pos_, p + 1);
          pos_ = p + 1;
          continue;
        }
        // Raw strings may span lines and have no escapes; they end at the next backquote.
        case '`': {
          std::size_t close = in_.find('`', pos_ + 1);
          if (close == std::string_view::npos) return error("unterminated raw quoted string");
          emit(Tok::RawString, pos_, close + 1);
          pos_ = close + 1;
          continue;
        }
        case '\'': {
          std::size_t p = pos_ + 1;
          while (true) {
            if (p >= in_.size() || in_[p] == '\n') return error("unterminated character constant");
            if (in_[p] == '\\') {
              p += 2;
              continue;
            }
            if (in_[p] == '\'') break;
            ++p;
          }
          emit(Tok::CharConstant, pos_, p + 1);
          pos_ = p + 1;
          continue;
        }
        // A lone "$" is a valid variable because scan_word may return pos_ + 1.
        case '$': {
          std::size_t p = scan_word(pos_ + 1);
          if (!at_terminator(p)) {
            pos_ = p;
            return error(bad_char(p));
          }
          emit(Tok::Variable, pos_, p);
          pos_ = p;
          continue;
        }
        case '.': {
          // A dot followed by a digit, as in ".5", breaks out to the number branch.
          if (pos_ + 1 < in_.size() && in_[pos_ + 1] >= '0' && in_[pos_ + 1] <= '9') break;  // number
          std::size_t p = scan_word(pos_ + 1);
          // No word after the dot gives Dot; otherwise the token is a Field that keeps its leading
          // '.'.
          if (p == pos_ + 1) {
            if (!at_terminator(p)) {
              pos_ = p;
              return error(bad_char(p));
            }
            emit(Tok::Dot, pos_, p);
          } else {
            if (!at_terminator(p)) {
              pos_ = p;
              return error(bad_char(p));
            }
            emit(Tok::Field, pos_, p);
          }
          pos_ = p;
          continue;
        }
        case '(':
          ++paren_;
          emit(Tok::LeftParen, pos_, pos_ + 1);
          ++pos_;
          continue;
        case ')':
          // The decrement comes first, so a ')' with no open '(' goes negative and fails.
          if (--paren_ < 0) return error("unexpected right paren");
          emit(Tok::RightParen, pos_, pos_ + 1);
          ++pos_;
          continue;
        default: break;
      }
      if (c == '.' || c == '+' || c == '-' || (c >= '0' && c <= '9')) {
        std::size_t p = pos_;
        bool signed_start = c == '+' || c == '-';
        if (!scan_number(p)) {
          pos_ = p;
          return error("bad number syntax: \"" + std::string(in_.substr(start, p - start)) + "\"");
        }
        // A sign followed by nothing numeric, as in "- " or "+}}", is reported as a bad character
        // at the sign. A letter after the sign instead fails inside scan_number.
        if (signed_start && p == start + 1) return error(bad_char(start));
        emit(in_[p - 1] == 'i' ? Tok::Complex : Tok::Number, start, p);
        pos_ = p;
        continue;
      }
      // Keywords match whole words only, so "ends" stays an Identifier, while "true" and "false"
      // become Bool.
      if (c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) {
        std::size_t p = scan_word(pos_);
        if (!at_terminator(p)) {
          pos_ = p;
          return error(bad_char(p));
        }
        std::string_view w = in_.substr(pos_, p - pos_);
        Tok t = Tok::Identifier;
        if (w == "true" || w == "false") t = Tok::Bool;
        else if (w == "nil") t = Tok::Nil;
        else if (w == "block") t = Tok::Block;
        else if (w == "break") t = Tok::Break;
        else if (w == "continue") t = Tok::Continue;
        else if (w == "define") t = Tok::Define;
        else if (w == "else") t = Tok::Else;
        else if (w == "end") t = Tok::End;
        else if (w == "if") t = Tok::If;
        else if (w == "range") t = Tok::Range;
        else if (w == "template") t = Tok::Template;
        else if (w == "with") t = Tok::With;
        emit(t, pos_, p);
        pos_ = p;
        continue;
      }
      // Other printable ASCII becomes a Char token, such as the ',' between range variables.
      // Control bytes and DEL are errors.
      if (c > 0x20 && c < 0x7f) {
        emit(Tok::Char, pos_, pos_ + 1);
        ++pos_;
        continue;
      }
      return error(unrecognized(pos_));
    }
  }

  std::string bad_char(std::size_t p) {
    return "bad character " + rune_desc(p);
  }
  std::string unrecognized(std::size_t p) { return "unrecognized character in action: " + rune_desc(p); }
  // Past the end of input it reports U+0000. Printable code points also get the character itself
  // appended in quotes.
  std::string rune_desc(std::size_t p) {
    if (p >= in_.size()) return "U+0000";
    int w;
    char32_t r = utf8::decode(in_, p, w);
    char buf[32];
    std::snprintf(buf, sizeof buf, "U+%04X", unsigned(r));
    std::string s = buf;
    if (r >= 0x20 && r != 0x7f) {
      s += " '";
      utf8::encode(s, r);
      s += "'";
    }
    return s;
  }
};

}  // namespace

// An empty delimiter falls back to the default pair.
std::vector<Token> lex(std::string_view input, std::string_view left, std::string_view right) {
  return Lexer(input, left.empty() ? "{{" : left, right.empty() ? "}}" : right).run();
}

// Keywords are shown in angle brackets. Other tokens are quoted, with quotes, backslashes and
// newlines escaped, and cut to 10 bytes plus "...". For example, "hello world!" becomes "\"hello
// worl\"...".
std::string describe(const Token& t) {
  switch (t.type) {
    case Tok::Eof: return "EOF";
    case Tok::Error: return std::string(t.val);
    case Tok::Block:
    case Tok::Break:
    case Tok::Continue:
    case Tok::Define:
    case Tok::Else:
    case Tok::End:
    case Tok::If:
    case Tok::Range:
    case Tok::Template:
    case Tok::With: return "<" + std::string(t.val) + ">";
    default: break;
  }
  std::string q = "\"";
  std::string_view v = t.val;
  bool cut = v.size() > 10;
  if (cut) v = v.substr(0, 10);
  for (char c : v) {
    if (c == '"' || c == '\\') q += '\\';
    if (c == '\n') {
      q += "\\n";
      continue;
    }
    q += c;
  }
  q += '"';
  if (cut) q += "...";
  return q;
}

}  // namespace tavro::tmpl
