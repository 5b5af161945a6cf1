/*
 * Implements the context state machine that the escaper runs over template text. transition picks
 * a t_ function by state; each one consumes a prefix of its input and returns the new context with
 * the number of bytes it read, so callers loop until the input is used up. context_after_text sits
 * above transition: it stops at the closing tag of a script, style, textarea or title body and at
 * attribute-value delimiters, and it decodes entities inside values. join and nudge merge the
 * contexts that branches end in, and mangle names a context for derived templates. strip_tags
 * reuses the same machine to keep only the text.
 */
#include "tavro/tmpl/escape_context.h"

#include <cctype>
#include <cstdio>

#include "tavro/tmpl/escapers.h"

namespace tavro::tmpl {

namespace {

// Each table is indexed by its enum's integer value, so its order has to follow the enum's
// declaration. These names also appear in mangled template names and in error text.
const char* state_name(State s) {
  static const char* const names[] = {
      "stateText",     "stateTag",        "stateAttrName",   "stateAfterName",  "stateBeforeValue", "stateHTMLCmt",
      "stateRCDATA",   "stateAttr",       "stateURL",        "stateSrcset",     "stateJS",          "stateJSDqStr",
      "stateJSSqStr",  "stateJSBqStr",    "stateJSRegexp",   "stateJSBlockCmt", "stateJSLineCmt",   "stateCSS",
      "stateCSSDqStr", "stateCSSSqStr",   "stateCSSDqURL",   "stateCSSSqURL",   "stateCSSURL",      "stateCSSBlockCmt",
      "stateCSSLineCmt", "stateError",    "stateDead"};
  return names[static_cast<int>(s)];
}
const char* delim_name(Delim d) {
  static const char* const n[] = {"delimNone", "delimDoubleQuote", "delimSingleQuote", "delimSpaceOrTagEnd"};
  return n[static_cast<int>(d)];
}
const char* url_name(UrlPart u) {
  static const char* const n[] = {"urlPartNone", "urlPartPreQuery", "urlPartQueryOrFrag", "urlPartUnknown"};
  return n[static_cast<int>(u)];
}
const char* js_name(JsCtx j) {
  static const char* const n[] = {"jsCtxRegexp", "jsCtxDivOp", "jsCtxUnknown"};
  return n[static_cast<int>(j)];
}
const char* attr_name(Attr a) {
  static const char* const n[] = {"attrNone", "attrScript", "attrScriptType", "attrStyle", "attrURL", "attrSrcset"};
  return n[static_cast<int>(a)];
}
const char* element_name(Element e) {
  static const char* const n[] = {"elementNone", "elementScript", "elementStyle", "elementTextarea", "elementTitle"};
  return n[static_cast<int>(e)];
}

using Result = std::pair<Context, std::size_t>;

// Whitespace as HTML defines it; vertical tab is not included.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
std::size_t eat_ws(std::string_view s, std::size_t i) {
  while (i < s.size() && is_ws(s[i])) ++i;
  return i;
}
bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool alnum(char c) { return alpha(c) || (c >= '0' && c <= '9'); }
std::string lower(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}
// prefix must already be lower case, because only s is folded.
bool iequals_prefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

Result bad_html(std::string msg, std::size_t n) { return {error_context(std::move(msg)), n}; }

// Quotes s for error text, escaping quotes, backslashes and newlines. A max above 0 caps the
// number of input characters.
std::string quote(std::string_view s, std::size_t max = 0) {
  std::string q = "\"";
  std::size_t n = 0;
  for (char c : s) {
    if (max && n++ >= max) break;
    if (c == '"' || c == '\\') q += '\\';
    if (c == '\n') {
      q += "\\n";
      continue;
    }
    q += c;
  }
  return q + "\"";
}

// Returns the end of a tag name that starts at s[i], along with the special element it names. ':'
// and '-' are taken only when an alphanumeric follows, so "my-el" is read whole while "a-" stops
// before the dash. Returns i itself when s[i] is not a letter.
std::pair<std::size_t, Element> eat_tag_name(std::string_view s, std::size_t i) {
  if (i == s.size() || !alpha(s[i])) return {i, Element::None};
  std::size_t j = i + 1;
  while (j < s.size()) {
    char x = s[j];
    if (alnum(x)) {
      ++j;
      continue;
    }
    if ((x == ':' || x == '-') && j + 1 < s.size() && alnum(s[j + 1])) {
      j += 2;
      continue;
    }
    break;
  }
  std::string name = lower(s.substr(i, j - i));
  Element e = Element::None;
  if (name == "script") e = Element::Script;
  else if (name == "style") e = Element::Style;
  else if (name == "textarea") e = Element::Textarea;
  else if (name == "title") e = Element::Title;
  return {j, e};
}

// Returns the end of the attribute name at s[i], or npos with `err` set.
std::size_t eat_attr_name(std::string_view s, std::size_t i, std::string& err) {
  for (std::size_t j = i; j < s.size(); ++j) {
    switch (s[j]) {
      case ' ': case '\t': case '\n': case '\f': case '\r': case '=': case '>': return j;
      case '\'': case '"': case '<':
        err = quote(s.substr(j, 1)) + " in attribute name: " + quote(s, 32);
        return std::string_view::npos;
      default: break;
    }
  }
  return s.size();
}

// State in which an element's body starts.
State element_content(Element e) {
  switch (e) {
    case Element::Script: return State::JS;
    case Element::Style: return State::CSS;
    case Element::Textarea:
    case Element::Title: return State::RCDATA;
    default: return State::Text;
  }
}

// State for an attribute value, chosen by the attribute's kind; other kinds are plain attribute
// text.
State attr_start(Attr a) {
  switch (a) {
    case Attr::Script: return State::JS;
    case Attr::Style: return State::CSS;
    case Attr::URL: return State::URL;
    case Attr::Srcset: return State::Srcset;
    default: return State::Attr;
  }
}

// Scans text for a '<' that opens a comment or a tag. A '<' or "</" at the very end stays text,
// since no name follows it yet. A '<' with no tag name after it, as in "1 < 2", is skipped. An end
// tag yields Element::None, so "</script>" does not start script content.
Result t_text(Context c, std::string_view s) {
  std::size_t k = 0;
  while (true) {
    std::size_t i = s.find('<', k);
    if (i == std::string_view::npos || i + 1 == s.size()) return {c, s.size()};
    if (s.substr(i, 4) == "<!--") {
      Context n;
      n.state = State::HTMLCmt;
      return {n, i + 4};
    }
    ++i;
    bool end = false;
    if (s[i] == '/') {
      if (i + 1 == s.size()) return {c, s.size()};
      end = true;
      ++i;
    }
    auto [j, e] = eat_tag_name(s, i);
    if (j != i) {
      Context n;
      n.state = State::Tag;
      n.element = end ? Element::None : e;
      return {n, j};
    }
    k = j;
  }
}

// After whitespace, '>' ends the tag and enters the body state of its element. Otherwise an
// attribute name is read and classified by attr_type; "type" on a script element is tracked
// separately so that its value can decide whether the body is JS. A name that runs to the end of s
// stays in AttrName, since it may continue in the next chunk.
Result t_tag(Context c, std::string_view s) {
  std::size_t i = eat_ws(s, 0);
  if (i == s.size()) return {c, s.size()};
  if (s[i] == '>') {
    Context n;
    n.state = element_content(c.element);
    n.element = c.element;
    return {n, i + 1};
  }
  std::string err;
  std::size_t j = eat_attr_name(s, i, err);
  if (j == std::string_view::npos) return bad_html(err, s.size());
  // i == j here means s[i] is '=' with no name before it.
  if (i == j) return bad_html("expected space, attr name, or end of tag, but got " + quote(s.substr(i)), s.size());
  std::string name = lower(s.substr(i, j - i));
  Attr attr = Attr::None;
  if (c.element == Element::Script && name == "type") {
    attr = Attr::ScriptType;
  } else {
    switch (attr_type(name)) {
      case AttrContent::URL: attr = Attr::URL; break;
      case AttrContent::CSS: attr = Attr::Style; break;
      case AttrContent::JS: attr = Attr::Script; break;
      case AttrContent::Srcset: attr = Attr::Srcset; break;
      default: break;  // plain, markup and unsafe values are escaped as attribute text
    }
  }
  Context n;
  n.state = j == s.size() ? State::AttrName : State::AfterName;
  n.element = c.element;
  n.attr = attr;
  return {n, j};
}

Result t_attr_name(Context c, std::string_view s) {
  std::string err;
  std::size_t i = eat_attr_name(s, 0, err);
  if (i == std::string_view::npos) return bad_html(err, s.size());
  if (i != s.size()) c.state = State::AfterName;
  return {c, i};
}

// Only whitespace keeps waiting. Any byte other than '=' means the attribute had no value, and
// control returns to Tag without consuming that byte.
Result t_after_name(Context c, std::string_view s) {
  std::size_t i = eat_ws(s, 0);
  if (i == s.size()) return {c, s.size()};
  if (s[i] != '=') {
    c.state = State::Tag;
    return {c, i};
  }
  c.state = State::BeforeValue;
  return {c, i + 1};
}

// A quote is consumed and recorded as the delimiter. Any other byte starts an unquoted value,
// which whitespace or '>' ends.
Result t_before_value(Context c, std::string_view s) {
  std::size_t i = eat_ws(s, 0);
  if (i == s.size()) return {c, s.size()};
  Delim d = Delim::SpaceOrTagEnd;
  if (s[i] == '\'') d = Delim::SingleQuote, ++i;
  else if (s[i] == '"') d = Delim::DoubleQuote, ++i;
  c.state = attr_start(c.attr);
  c.delim = d;
  return {c, i};
}

// The comment ends after "-->", and the context returns to the default.
Result t_html_cmt(Context c, std::string_view s) {
  auto i = s.find("-->");
  if (i != std::string_view::npos) return {Context{}, i + 3};
  return {c, s.size()};
}

// Index of the first "</tag" (case-insensitive) followed by a separator, or npos.
std::size_t index_tag_end(std::string_view s, std::string_view tag) {
  // Example: in "x</scriptx></script>" with tag "script", the first candidate fails the separator
  // check and the result is 11, the index of the second "</". res adds up the bytes removed from
  // s, so the index refers to the original string.
  std::size_t res = 0;
  while (!s.empty()) {
    auto i = s.find("</");
    if (i == std::string_view::npos) return std::string_view::npos;
    s.remove_prefix(i + 2);
    if (tag.size() <= s.size() && iequals_prefix(s, tag)) {
      s.remove_prefix(tag.size());
      if (!s.empty() && std::string_view("> \t\n\f/").find(s[0]) != std::string_view::npos) return res + i;
      res += tag.size();
    }
    res += i + 2;
  }
  return std::string_view::npos;
}

// Returns the default context and the index of the closing tag, leaving "</tag" unconsumed for the
// text state to read. Without a special element, or without its closing tag in s, all of s stays
// in c.
Result t_special_tag_end(Context c, std::string_view s) {
  if (c.element != Element::None) {
    std::string_view tag = c.element == Element::Script   ? "script"
                           : c.element == Element::Style  ? "style"
                           : c.element == Element::Textarea ? "textarea"
                                                            : "title";
    auto i = index_tag_end(s, tag);
    if (i != std::string_view::npos) return {Context{}, i};
  }
  return {c, s.size()};
}

// Attribute text has no inner structure.
Result t_attr(Context c, std::string_view s) { return {c, s.size()}; }

// Any '#' or '?' means later output lands in the query or fragment. Any non-whitespace seen while
// the part is still None means the URL has started. Example: "/a?" gives QueryOrFrag, while "  "
// leaves None. Srcset values use this step too.
Result t_url(Context c, std::string_view s) {
  if (s.find_first_of("#?") != std::string_view::npos) c.url_part = UrlPart::QueryOrFrag;
  else if (s.size() != eat_ws(s, 0) && c.url_part == UrlPart::None) c.url_part = UrlPart::PreQuery;
  return {c, s.size()};
}

bool is_js_ident_part(char c) { return c == '$' || c == '_' || alnum(c); }

// Decides whether a '/' after s would start a regexp or a division, looking at the last token
// after trailing whitespace and the two multi-byte sequences checked below are trimmed. A run of
// '+' or '-' of odd length gives Regexp, so "x +" gives Regexp and "x++" gives DivOp. A '.' after
// a digit gives DivOp. Keywords such as return or typeof give Regexp; other words, ')' and ']'
// give DivOp. An empty s keeps preceding.
JsCtx next_js_ctx(std::string_view s, JsCtx preceding) {
  while (!s.empty()) {
    char c = s.back();
    if (is_ws(c)) {
      s.remove_suffix(1);
    } else if (s.size() >= 3 && s.substr(s.size() - 3) == "\xE2\x80\xA8") {
      s.remove_suffix(3);
    } else if (s.size() >= 3 && s.substr(s.size() - 3) == "\xE2\x80\xA9") {
      s.remove_suffix(3);
    } else {
      break;
    }
  }
  if (s.empty()) return preceding;
  char c = s.back();
  std::size_t n = s.size();
  switch (c) {
    case '+':
    case '-': {
      std::size_t start = n - 1;
      while (start > 0 && s[start - 1] == c) --start;
      return ((n - start) & 1) ? JsCtx::Regexp : JsCtx::DivOp;
    }
    case '.':
      if (n != 1 && s[n - 2] >= '0' && s[n - 2] <= '9') return JsCtx::DivOp;
      return JsCtx::Regexp;
    case ',': case '<': case '>': case '=': case '*': case '%': case '&': case '|': case '^': case '?':
    case '!': case '~': case '(': case '[': case ':': case ';': case '{': case '}':
      return JsCtx::Regexp;
    default: {
      std::size_t j = n;
      while (j > 0 && is_js_ident_part(s[j - 1])) --j;
      std::string_view word = s.substr(j);
      static const std::string_view kw[] = {"break", "case",   "continue", "delete", "do",   "else", "finally",
                                            "in",    "instanceof", "return", "throw", "try", "typeof", "void"};
      for (auto k : kw)
        if (word == k) return JsCtx::Regexp;
      return JsCtx::DivOp;
    }
  }
}

Result t_js(Context c, std::string_view s) {
  auto i = s.find_first_of("\"`'/");
  if (i == std::string_view::npos) {
    c.js_ctx = next_js_ctx(s, c.js_ctx);
    return {c, s.size()};
  }
  c.js_ctx = next_js_ctx(s.substr(0, i), c.js_ctx);
  switch (s[i]) {
    case '"': c.state = State::JSDqStr, c.js_ctx = JsCtx::Regexp; break;
    case '\'': c.state = State::JSSqStr, c.js_ctx = JsCtx::Regexp; break;
    case '`': c.state = State::JSBqStr, c.js_ctx = JsCtx::Regexp; break;
    case '/':
      if (i + 1 < s.size() && s[i + 1] == '/') {
        c.state = State::JSLineCmt;
        ++i;
      } else if (i + 1 < s.size() && s[i + 1] == '*') {
        c.state = State::JSBlockCmt;
        ++i;
      } else if (c.js_ctx == JsCtx::Regexp) {
        c.state = State::JSRegexp;
      } else if (c.js_ctx == JsCtx::DivOp) {
        c.js_ctx = JsCtx::Regexp;
      } else {
        std::string tail(s.substr(i, 32));
        return bad_html("'/' could start a division or regexp: " + quote(tail), s.size());
      }
      break;
  }
  // One byte past the token is consumed; for a comment opener, i was already moved to its second
  // byte.
  return {c, i + 1};
}

// Finds the end of a JS string, template literal or regexp. A backslash skips the next byte, and
// in a regexp a '/' inside [...] does not end it. A finished literal returns to JS with DivOp.
Result t_js_delimited(Context c, std::string_view s) {
  std::string_view specials = "\\\"";
  if (c.state == State::JSSqStr) specials = "\\'";
  else if (c.state == State::JSBqStr) specials = "`\\";
  else if (c.state == State::JSRegexp) specials = "\\/[]";
  std::size_t k = 0;
  bool in_charset = false;
  while (true) {
    auto i = s.find_first_of(specials, k);
    if (i == std::string_view::npos) break;
    switch (s[i]) {
      case '\\':
        ++i;
        // A backslash as the last byte leaves an escape that this chunk cannot complete.
        if (i == s.size()) return bad_html("unfinished escape sequence in JS string: " + quote(s), s.size());
        break;
      case '[': in_charset = true; break;
      case ']': in_charset = false; break;
      default:
        if (!in_charset) {
          c.state = State::JS;
          c.js_ctx = JsCtx::DivOp;
          return {c, i + 1};
        }
    }
    k = i + 1;
  }
  if (in_charset) return bad_html("unfinished JS regexp charset: " + quote(s), s.size());
  return {c, s.size()};
}

Result t_block_cmt(Context c, std::string_view s) {
  auto i = s.find("*/");
  if (i == std::string_view::npos) return {c, s.size()};
  c.state = c.state == State::JSBlockCmt ? State::JS : State::CSS;
  return {c, i + 2};
}

// The line break is not consumed, so the JS or CSS state sees it. CSS line comments also end at a
// form feed. JS line comments also end at the two multi-byte sequences searched for.
Result t_line_cmt(Context c, std::string_view s) {
  std::size_t i;
  State end;
  if (c.state == State::JSLineCmt) {
    end = State::JS;
    i = s.find_first_of("\n\r");
    auto ls = s.find("\xE2\x80\xA8");
    auto ps = s.find("\xE2\x80\xA9");
    i = std::min({i, ls, ps});
  } else {
    end = State::CSS;
    i = s.find_first_of("\n\f\r");
  }
  if (i == std::string_view::npos) return {c, s.size()};
  c.state = end;
  return {c, i};
}

// True when b ends with kw, ignoring case, and the byte before it cannot be part of a CSS
// identifier; bytes of 0x80 and above count as identifier bytes. Example: "url" matches, but
// "myurl" and "-url" do not.
bool ends_with_css_keyword(std::string_view b, std::string_view kw) {
  std::size_t i = b.size() >= kw.size() ? b.size() - kw.size() : std::string_view::npos;
  if (i == std::string_view::npos) return false;
  if (i != 0) {
    unsigned char r = static_cast<unsigned char>(b[i - 1]);
    if (alnum(static_cast<char>(r)) || r == '-' || r == '_' || r >= 0x80) return false;
  }
  return lower(b.substr(i)) == kw;
}

// Scans CSS for url(, strings and comments. Whitespace between url and '(' is allowed, and a quote
// right after '(' is consumed and selects the quoted URL state. A '/' not followed by '/' or '*',
// and a '(' after any other word, are skipped.
Result t_css(Context c, std::string_view s) {
  std::size_t k = 0;
  while (true) {
    auto i = s.find_first_of("(\"'/", k);
    if (i == std::string_view::npos) return {c, s.size()};
    switch (s[i]) {
      case '(': {
        std::string_view p = s.substr(0, i);
        while (!p.empty() && is_ws(p.back())) p.remove_suffix(1);
        if (ends_with_css_keyword(p, "url")) {
          std::size_t j = eat_ws(s, i + 1);
          if (j != s.size() && s[j] == '"') c.state = State::CSSDqURL, ++j;
          else if (j != s.size() && s[j] == '\'') c.state = State::CSSSqURL, ++j;
          else c.state = State::CSSURL;
          return {c, j};
        }
        break;
      }
      case '/':
        if (i + 1 < s.size()) {
          if (s[i + 1] == '/') {
            c.state = State::CSSLineCmt;
            return {c, i + 2};
          }
          if (s[i + 1] == '*') {
            c.state = State::CSSBlockCmt;
            return {c, i + 2};
          }
        }
        break;
      case '"': c.state = State::CSSDqStr; return {c, i + 1};
      case '\'': c.state = State::CSSSqStr; return {c, i + 1};
    }
    k = i + 1;
  }
}

// Finds the end of a CSS string or url(...) value: the matching quote, or for an unquoted URL
// whitespace or ')'. At each escape, and for an unterminated tail, url_part is updated by running
// t_url on decode_css output. On the terminator, the state returns to CSS.
Result t_css_str(Context c, std::string_view s) {
  std::string_view end_and_esc;
  switch (c.state) {
    case State::CSSDqStr:
    case State::CSSDqURL: end_and_esc = "\\\""; break;
    case State::CSSSqStr:
    case State::CSSSqURL: end_and_esc = "\\'"; break;
    default: end_and_esc = "\\\t\n\f\r )"; break;
  }
  std::size_t k = 0;
  while (true) {
    auto i = s.find_first_of(end_and_esc, k);
    if (i == std::string_view::npos) {
      auto [c2, n] = t_url(c, decode_css(s.substr(k)));
      (void)n;
      return {c2, s.size()};
    }
    if (s[i] == '\\') {
      ++i;
      if (i == s.size()) return bad_html("unfinished escape sequence in CSS string: " + quote(s), s.size());
    } else {
      c.state = State::CSS;
      return {c, i + 1};
    }
    c = t_url(c, decode_css(s.substr(0, i + 1))).first;
    k = i + 1;
  }
}

// Runs one step of the state machine for c.state over s; Error and Dead absorb all input.
Result transition(Context c, std::string_view s) {
  switch (c.state) {
    case State::Text: return t_text(c, s);
    case State::Tag: return t_tag(c, s);
    case State::AttrName: return t_attr_name(c, s);
    case State::AfterName: return t_after_name(c, s);
    case State::BeforeValue: return t_before_value(c, s);
    case State::HTMLCmt: return t_html_cmt(c, s);
    case State::RCDATA: return t_special_tag_end(c, s);
    case State::Attr: return t_attr(c, s);
    case State::URL:
    case State::Srcset: return t_url(c, s);
    case State::JS: return t_js(c, s);
    case State::JSDqStr:
    case State::JSSqStr:
    case State::JSBqStr:
    case State::JSRegexp: return t_js_delimited(c, s);
    case State::JSBlockCmt:
    case State::CSSBlockCmt: return t_block_cmt(c, s);
    case State::JSLineCmt:
    case State::CSSLineCmt: return t_line_cmt(c, s);
    case State::CSS: return t_css(c, s);
    case State::CSSDqStr:
    case State::CSSSqStr:
    case State::CSSDqURL:
    case State::CSSSqURL:
    case State::CSSURL: return t_css_str(c, s);
    case State::Error:
    case State::Dead: return {c, s.size()};
  }
  return {c, s.size()};
}

// Drops any parameters after ';', lowercases, trims whitespace and compares exactly. Example:
// "Text/JavaScript; charset=utf-8" matches, but "text/template" does not.
bool is_js_type(std::string_view mime) {
  auto semi = mime.find(';');
  if (semi != std::string_view::npos) mime = mime.substr(0, semi);
  std::string m = lower(mime);
  while (!m.empty() && is_ws(m.back())) m.pop_back();
  std::size_t b = 0;
  while (b < m.size() && is_ws(m[b])) ++b;
  m = m.substr(b);
  static const std::string_view kJS[] = {
      "application/ecmascript", "application/javascript", "application/json", "application/ld+json",
      "application/x-ecmascript", "application/x-javascript", "module", "text/ecmascript", "text/javascript",
      "text/javascript1.0", "text/javascript1.1", "text/javascript1.2", "text/javascript1.3", "text/javascript1.4",
      "text/javascript1.5", "text/jscript", "text/livescript", "text/x-ecmascript", "text/x-javascript"};
  for (auto k : kJS)
    if (m == k) return true;
  return false;
}

}  // namespace

// Lists every field for error messages; err prints as its message, or as "<nil>" when absent.
std::string Context::str() const {
  std::string s = "{";
  s += state_name(state);
  s += ' ';
  s += delim_name(delim);
  s += ' ';
  s += url_name(url_part);
  s += ' ';
  s += js_name(js_ctx);
  s += ' ';
  s += attr_name(attr);
  s += ' ';
  s += element_name(element);
  s += ' ';
  s += err ? err->message : "<nil>";
  s += '}';
  return s;
}

// A text context keeps the plain name, so templates called from text are not cloned. Other
// contexts append a marker and the state, then each field that is not None; js_ctx is added only
// when it is not Regexp. Example: "t" in a double-quoted plain attribute becomes
// "t$htmltemplate_stateAttr_delimDoubleQuote". Equal contexts give equal names, so each context
// gets one clone.
std::string Context::mangle(std::string_view name) const {
  std::string s(name);
  if (state == State::Text) return s;
  s += "$htmltemplate_";
  s += state_name(state);
  if (delim != Delim::None) s += std::string("_") + delim_name(delim);
  if (url_part != UrlPart::None) s += std::string("_") + url_name(url_part);
  if (js_ctx != JsCtx::Regexp) s += std::string("_") + js_name(js_ctx);
  if (attr != Attr::None) s += std::string("_") + attr_name(attr);
  if (element != Element::None) s += std::string("_") + element_name(element);
  return s;
}

// Each call allocates a new EscError, so callers can compare err pointers to tell a new error from
// one passed through.
Context error_context(std::string message, int line) {
  Context c;
  c.state = State::Error;
  c.err = std::make_shared<EscError>();
  c.err->message = std::move(message);
  c.err->line = line;
  return c;
}

bool is_comment(State s) {
  return s == State::JSBlockCmt || s == State::JSLineCmt || s == State::CSSBlockCmt || s == State::CSSLineCmt ||
         s == State::HTMLCmt;
}

// Start-tag states before a value, plus Attr; strip_tags uses this to decide whether a special
// element's body has begun.
bool is_in_tag(State s) {
  return s == State::Tag || s == State::AttrName || s == State::AfterName || s == State::BeforeValue ||
         s == State::Attr;
}

// Moves a context that expects a name or value to where printed output would land. Tag and
// AfterName move to a fresh AttrName, and BeforeValue moves into an unquoted value of the pending
// attribute's kind. Example: after "<a href=", the result is URL with SpaceOrTagEnd. Other states
// are unchanged.
Context nudge(Context c) {
  switch (c.state) {
    case State::Tag: c.state = State::AttrName; break;
    case State::BeforeValue:
      c.state = attr_start(c.attr);
      c.delim = Delim::SpaceOrTagEnd;
      c.attr = Attr::None;
      break;
    case State::AfterName:
      c.state = State::AttrName;
      c.attr = Attr::None;
      break;
    default: break;
  }
  return c;
}

// Merges the contexts two branches end in. An error wins first; otherwise a Dead side yields the
// other side. Contexts that differ only in url_part join with url_part Unknown, and contexts that
// differ only in js_ctx join with js_ctx Unknown. Otherwise, if nudging changes either side, the
// nudged pair is joined once more. The recursion stays one level deep, because nudged contexts
// nudge to themselves.
Context join(const Context& a, const Context& b, int line, std::string_view node_name) {
  if (a.state == State::Error) return a;
  if (b.state == State::Error) return b;
  if (a.state == State::Dead) return b;
  if (b.state == State::Dead) return a;
  if (a.eq(b)) return a;
  Context c = a;
  c.url_part = b.url_part;
  if (c.eq(b)) {
    c.url_part = UrlPart::Unknown;
    return c;
  }
  c = a;
  c.js_ctx = b.js_ctx;
  if (c.eq(b)) {
    c.js_ctx = JsCtx::Unknown;
    return c;
  }
  Context na = nudge(a), nb = nudge(b);
  if (!(na.eq(a) && nb.eq(b))) {
    Context e = join(na, nb, line, node_name);
    if (e.state != State::Error) return e;
  }
  return error_context("{{" + std::string(node_name) + "}} branches end in different contexts: " + a.str() + ", " +
                           b.str(),
                       line);
}

// Returns the context after the longest prefix of s that one step can handle, and that prefix's
// length. Outside attribute values, a special element's closing tag cuts the input first, so the
// body's language cannot swallow it; at the tag itself, the context is reset without consuming
// anything. A value that runs past s is entity-decoded and run through the machine. A value that
// ends in s drops its inner state and returns to Tag.
std::pair<Context, std::size_t> context_after_text(Context c, std::string_view s) {
  if (c.delim == Delim::None) {
    auto [c1, i] = t_special_tag_end(c, s);
    if (i == 0) return {c1, 0};
    return transition(c, s.substr(0, i));
  }
  std::string_view ends = c.delim == Delim::DoubleQuote   ? "\""
                          : c.delim == Delim::SingleQuote ? "'"
                                                          : " \t\n\f\r>";
  auto i = s.find_first_of(ends);
  if (i == std::string_view::npos) i = s.size();
  if (c.delim == Delim::SpaceOrTagEnd) {
    // An unquoted value must not contain these bytes before its terminator; for example, "a=b"
    // inside one is an error.
    auto j = s.substr(0, i).find_first_of("\"'<=`");
    if (j != std::string_view::npos)
      return {error_context(quote(s.substr(j, 1)) + " in unquoted attr: " + quote(s.substr(0, i))), s.size()};
  }
  if (i == s.size()) {
    std::string u = html_unescape(s);
    std::string_view uv = u;
    while (!uv.empty()) {
      auto [c1, n] = transition(c, uv);
      c = c1;
      uv.remove_prefix(n);
    }
    return {c, s.size()};
  }
  // On leaving type="..." of a script element, a non-JS type clears the element, so the body that
  // follows is treated as plain text.
  Element element = c.element;
  if (c.state == State::Attr && c.element == Element::Script && c.attr == Attr::ScriptType &&
      !is_js_type(s.substr(0, i)))
    element = Element::None;
  // A quote terminator is consumed; a space or '>' is left for the tag state.
  if (c.delim != Delim::SpaceOrTagEnd) ++i;
  Context n;
  n.state = State::Tag;
  n.element = element;
  return {n, i};
}

// Returns the text of html with tags, comments, and script and style bodies removed; RCDATA bodies
// such as textarea and title are kept. Input containing no tag or comment comes back unchanged.
// Example: "a<b>c" gives "ac". The scan stops at an error or an unfinished attribute value, and
// the rest of the input is dropped.
std::string strip_tags(std::string_view html) {
  std::string b;
  Context c;
  std::size_t i = 0;
  bool all_text = true;
  while (i != html.size()) {
    if (c.delim == Delim::None) {
      State st = c.state;
      // Bodies of special elements are scanned only for their closing tag; their JS or CSS is
      // never parsed here.
      if (c.element != Element::None && !is_in_tag(st)) st = State::RCDATA;
      auto [d, nread] = st == State::RCDATA ? t_special_tag_end(c, html.substr(i)) : transition(c, html.substr(i));
      std::size_t i1 = i + nread;
      if (c.state == State::Text || c.state == State::RCDATA) {
        std::size_t j = i1;
        // As in escape_text, the '<' that starts the tag is not text.
        if (d.state != c.state) {
          for (std::size_t j1 = j; j1 > i; --j1)
            if (html[j1 - 1] == '<') {
              j = j1 - 1;
              break;
            }
        }
        b.append(html.substr(i, j - i));
      } else {
        all_text = false;
      }
      c = d;
      i = i1;
      if (c.state == State::Error) break;
      continue;
    }
    std::string_view ends = c.delim == Delim::DoubleQuote   ? "\""
                            : c.delim == Delim::SingleQuote ? "'"
                                                            : " \t\n\f\r>";
    // Attribute values are skipped whole; a value with no terminator ends the scan.
    auto i1 = html.find_first_of(ends, i);
    if (i1 == std::string_view::npos) break;
    if (c.delim != Delim::SpaceOrTagEnd) ++i1;
    Context n;
    n.state = State::Tag;
    n.element = c.element;
    c = n;
    i = i1;
  }
  if (all_text) return std::string(html);
  if (c.state == State::Text || c.state == State::RCDATA) b.append(html.substr(i));
  return b;
}

}  // namespace tavro::tmpl
