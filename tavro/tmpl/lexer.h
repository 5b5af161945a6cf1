#pragma once
// Splits template text into tokens: text runs, delimiters, and the words inside actions.
// Trim markers ("{{- " and " -}}") are applied here, so both modes trim alike.
#include <string>
#include <string_view>
#include <vector>

namespace tavro::tmpl {

enum class Tok {
  Error,
  Eof,
  Text,
  LeftDelim,
  RightDelim,
  Space,
  Char,  // any other printable ASCII character, such as ','
  Bool,
  CharConstant,
  Complex,
  Number,
  String,
  RawString,
  Identifier,
  Field,
  Variable,
  Dot,
  Nil,
  LeftParen,
  RightParen,
  Pipe,
  Assign,
  Declare,
  // keywords
  Block,
  Break,
  Continue,
  Define,
  Else,
  End,
  If,
  Range,
  Template,
  With,
};

struct Token {
  Tok type = Tok::Eof;
  int pos = 0;
  int line = 1;
  std::string_view val;  // for Error: the message
  std::string message;   // owned text of an Error token
};

// Lexes the whole input; the last token is Eof or Error.
std::vector<Token> lex(std::string_view input, std::string_view left, std::string_view right);

// Token description used by parse errors ("{{end}}", "\"x\"", "EOF").
std::string describe(const Token& t);

}  // namespace tavro::tmpl
