#pragma once
// The HTML parsing context the escaper tracks through template text, and its transitions.
#include <memory>
#include <string>
#include <string_view>

namespace tavro::tmpl {

enum class State : std::uint8_t {
  Text, Tag, AttrName, AfterName, BeforeValue, HTMLCmt, RCDATA, Attr, URL, Srcset,
  JS, JSDqStr, JSSqStr, JSBqStr, JSRegexp, JSBlockCmt, JSLineCmt,
  CSS, CSSDqStr, CSSSqStr, CSSDqURL, CSSSqURL, CSSURL, CSSBlockCmt, CSSLineCmt,
  Error, Dead,
};
enum class Delim : std::uint8_t { None, DoubleQuote, SingleQuote, SpaceOrTagEnd };
enum class UrlPart : std::uint8_t { None, PreQuery, QueryOrFrag, Unknown };
enum class JsCtx : std::uint8_t { Regexp, DivOp, Unknown };
enum class Attr : std::uint8_t { None, Script, ScriptType, Style, URL, Srcset };
enum class Element : std::uint8_t { None, Script, Style, Textarea, Title };

// An escaping failure found while scanning (message and the line of the node, if known).
struct EscError {
  std::string message;
  int line = 0;
  int pos = -1;  // byte position of the node the message is about
  bool has_node = false;
  std::string loc;  // "NAME:LINE:COL" of that node, when known
};

struct Context {
  State state = State::Text;
  Delim delim = Delim::None;
  UrlPart url_part = UrlPart::None;
  JsCtx js_ctx = JsCtx::Regexp;
  Attr attr = Attr::None;
  Element element = Element::None;
  std::shared_ptr<EscError> err;  // set when state == Error
  const void* node = nullptr;     // break/continue node that produced this context

  bool eq(const Context& o) const {
    return state == o.state && delim == o.delim && url_part == o.url_part && js_ctx == o.js_ctx && attr == o.attr &&
           element == o.element && err == o.err;
  }
  std::string str() const;
  // Template name specialised for this start context.
  std::string mangle(std::string_view name) const;
};

Context error_context(std::string message, int line = 0);
bool is_comment(State s);
bool is_in_tag(State s);
Context nudge(Context c);
// Joins the end contexts of two branches; an Error context when they cannot be reconciled.
Context join(const Context& a, const Context& b, int line, std::string_view node_name);
// Consumes a prefix of s; returns the new context and the bytes consumed.
std::pair<Context, std::size_t> context_after_text(Context c, std::string_view s);

}  // namespace tavro::tmpl
