/*
 * Escapes template values and text for the HTML, attribute, URL, srcset, CSS and JavaScript
 * contexts named by Esc, appending the result to a caller-owned string. escape_value and
 * escape_text first build a Stringified view of their input, which records whether it is a safe
 * value of some SafeKind. apply then dispatches on the Esc to a table-driven byte replacer or to a
 * dedicated filter. The replacement tables are built once, on first use, by tables(). Shared
 * helpers for JSON output, URL scheme checks, CSS escape decoding, HTML entity decoding and
 * attribute classification are also used from outside this file.
 */
#include "tavro/tmpl/escapers.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tavro/tmpl/print.h"
#include "tavro/tmpl/unicode_print.h"
#include "tavro/tmpl/utf8.h"

namespace tavro::tmpl {

namespace {

// Written in place of a value that a filter rejects: for CSS values, empty unquoted attributes and
// attribute names. The URL filters put '#' in front of it.
constexpr std::string_view kFailsafe = "ZgotmplZ";
// The lowercase digits serve process_url and json_string; the uppercase ones serve
// js_escape_builtin and urlquery_escape_builtin.
const char* const kHexLower = "0123456789abcdef";
const char* const kHexUpper = "0123456789ABCDEF";

// The text of a value as an escaper sees it: safe values keep their kind, nil is empty.
struct Stringified {
  // Views the caller's text, the Value's string or storage below, so a Stringified is filled and
  // used in place and passed by reference.
  std::string_view text;
  bool safe = false;
  // Read only when safe is true; is_safe checks both fields together.
  SafeKind kind = SafeKind::HTML;
  std::string storage;
};

// Strings and safe values are viewed as they are. Missing and Null give empty text, and every
// other kind is printed into storage with print_value.
void stringify(const Value& v, Stringified& s) {
  switch (v.kind()) {
    case Kind::String: s.text = v.str(); return;
    case Kind::Safe:
      s.text = v.str();
      s.safe = true;
      s.kind = v.safe_kind();
      return;
    case Kind::Missing:
    case Kind::Null: s.text = {}; return;
    default:
      print_value(s.storage, v);
      s.text = s.storage;
      return;
  }
}

// A plain string is never safe, and a safe value of another kind does not count for k.
bool is_safe(const Stringified& s, SafeKind k) { return s.safe && s.kind == k; }

// Replaces bytes by table entries (all entries are ASCII, so a byte scan suffices).
template <class Table>
void replace_bytes(std::string_view s, std::string& out, const Table& table) {
  // written is the start of the run of unchanged bytes not yet copied. That run is flushed in one
  // append just before each replacement, so "a<b" with the html table becomes "a" + "&lt;" + "b".
  std::size_t written = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Bytes of 128 and above are copied unchanged because every table has only 128 entries.
    if (c >= 128) continue;
    std::string_view r = table[c];
    if (r.empty()) continue;
    out.append(s.data() + written, i - written);
    out += r;
    written = i + 1;
  }
  out.append(s.data() + written, s.size() - written);
}

// As replace_bytes, for unquoted attribute values: the noncharacters U+FDD0..U+FDEF and
// U+FFF0..U+FFFF (which some browsers refuse there) become numeric references, and so does an
// invalid byte, as U+FFFD.
template <class Table>
void replace_unquoted(std::string_view s, std::string& out, const Table& table) {
  std::size_t written = 0;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 128) {
      std::string_view r = table[c];
      if (!r.empty()) {
        out.append(s.data() + written, i - written);
        out += r;
        written = i + 1;
      }
      ++i;
      continue;
    }
    int w;
    // w receives the byte length of the sequence at i, so the loop steps over the whole character.
    char32_t r = utf8::decode(s, i, w);
    if ((r >= 0xFDD0 && r <= 0xFDEF) || (r >= 0xFFF0 && r <= 0xFFFF)) {
      out.append(s.data() + written, i - written);
      char b[16];
      // The code point becomes a lowercase hex reference; U+FDD0, for example, gives "&#xfdd0;".
      std::snprintf(b, sizeof b, "&#x%x;", unsigned(r));
      out += b;
      // The flush point moves past all w bytes of the replaced character.
      written = i + w;
    }
    i += w;
  }
  out.append(s.data() + written, s.size() - written);
}

// Each array maps an ASCII byte to its replacement, and an empty view keeps the byte. The _norm
// variants leave one byte alone, so that escapes already present in trusted content are not
// escaped a second time.
struct HtmlTables {
  std::string_view html[128]{}, html_norm[128]{}, nospace[128]{}, nospace_norm[128]{}, jsstr[128]{}, jsstr_norm[128]{},
      jsre[128]{}, css[128]{};
  std::string low[32];
  HtmlTables() {
    html[0] = "\xEF\xBF\xBD";
    html['"'] = "&#34;";
    html['&'] = "&amp;";
    html['\''] = "&#39;";
    html['+'] = "&#43;";
    html['<'] = "&lt;";
    html['>'] = "&gt;";
    // html_norm is html without the '&' entry, so a trusted "&amp;" stays "&amp;" rather than
    // becoming "&amp;amp;".
    for (int i = 0; i < 128; ++i) html_norm[i] = html[i];
    html_norm['&'] = {};
    // Unquoted attribute values also escape white space, '=' and '`', besides the bytes escaped in
    // the html table.
    nospace[0] = "&#xfffd;";
    nospace['\t'] = "&#9;";
    nospace['\n'] = "&#10;";
    nospace['\v'] = "&#11;";
    nospace['\f'] = "&#12;";
    nospace['\r'] = "&#13;";
    nospace[' '] = "&#32;";
    nospace['"'] = "&#34;";
    nospace['&'] = "&amp;";
    nospace['\''] = "&#39;";
    nospace['+'] = "&#43;";
    nospace['<'] = "&lt;";
    nospace['='] = "&#61;";
    nospace['>'] = "&gt;";
    nospace['`'] = "&#96;";
    for (int i = 0; i < 128; ++i) nospace_norm[i] = nospace[i];
    nospace_norm['&'] = {};
    for (int i = 0; i < 32; ++i) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", i);
      low[i] = b;
    }
    for (int i = 0; i < 32; ++i) jsstr[i] = jsre[i] = low[i];
    // The arrays decay to pointers, so one set of assignments fills both tables.
    for (auto* t : {jsstr, jsre}) {
      t['\t'] = "\\t";
      t['\n'] = "\\n";
      t['\f'] = "\\f";
      t['\r'] = "\\r";
      t['"'] = "\\u0022";
      t['&'] = "\\u0026";
      t['\''] = "\\u0027";
      t['+'] = "\\u002b";
      t['/'] = "\\/";
      t['<'] = "\\u003c";
      t['>'] = "\\u003e";
      t['\\'] = "\\\\";
    }
    // Only the string table escapes the backtick; the regexp table leaves it alone.
    jsstr['`'] = "\\u0060";
    for (int i = 0; i < 128; ++i) jsstr_norm[i] = jsstr[i];
    // Without the backslash entry, escape sequences inside a safe JSStr value pass through
    // unchanged.
    jsstr_norm['\\'] = {};
    // Regexp metacharacters are backslash-escaped so that inserted data matches only itself.
    jsre['$'] = "\\$";
    jsre['('] = "\\(";
    jsre[')'] = "\\)";
    jsre['*'] = "\\*";
    jsre['-'] = "\\-";
    jsre['.'] = "\\.";
    jsre['?'] = "\\?";
    jsre['['] = "\\[";
    jsre[']'] = "\\]";
    jsre['^'] = "\\^";
    jsre['{'] = "\\{";
    jsre['|'] = "\\|";
    jsre['}'] = "\\}";
    // CSS escapes are hex forms; css_escape decides whether a space must follow them.
    css[0] = "\\0";
    css['\t'] = "\\9";
    css['\n'] = "\\a";
    css['\f'] = "\\c";
    css['\r'] = "\\d";
    css['"'] = "\\22";
    css['&'] = "\\26";
    css['\''] = "\\27";
    css['('] = "\\28";
    css[')'] = "\\29";
    css['+'] = "\\2b";
    css['/'] = "\\2f";
    css[':'] = "\\3a";
    css[';'] = "\\3b";
    css['<'] = "\\3c";
    css['>'] = "\\3e";
    css['\\'] = "\\\\";
    css['{'] = "\\7b";
    css['}'] = "\\7d";
  }
};

// The function-local static is built on the first call, and C++ makes that initialisation
// thread-safe.
const HtmlTables& tables() {
  static const HtmlTables t;
  return t;
}

// JS string/regexp replacement: also escapes U+2028 and U+2029.
void js_replace(std::string_view s, std::string& out, const std::string_view* table) {
  std::size_t written = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::string_view r;
    std::size_t w = 1;
    if (c < 128) {
      r = table[c];
    } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      r = static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      w = 3;
    }
    if (r.empty()) continue;
    out.append(s.data() + written, i - written);
    out += r;
    written = i + w;
    // Together with the loop's ++i, this skips the rest of a three-byte match.
    i += w - 1;
  }
  out.append(s.data() + written, s.size() - written);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Percent-encodes a URL; with `norm`, reserved characters and valid escapes are kept.
void process_url(std::string_view s, bool norm, std::string& out) {
  // Unreserved characters are always kept. Reserved characters, and a '%' followed by two hex
  // digits, are kept only with norm. With norm false, "a b/c" becomes "a%20b%2fc"; with norm true
  // it becomes "a%20b/c". Each byte of a multi-byte character is encoded on its own.
  std::size_t written = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
      case '!': case '#': case '$': case '&': case '*': case '+': case ',': case '/': case ':': case ';':
      case '=': case '?': case '@': case '[': case ']':
        if (norm) continue;
        break;
      case '-': case '.': case '_': case '~': continue;
      case '%':
        // A '%' without two hex digits after it, such as the one in "5%", is encoded as "%25" even
        // with norm.
        if (norm && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) continue;
        break;
      default:
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    }
    out.append(s.data() + written, i - written);
    unsigned char u = static_cast<unsigned char>(c);
    out += '%';
    out += kHexLower[u >> 4];
    out += kHexLower[u & 15];
    written = i + 1;
  }
  out.append(s.data() + written, s.size() - written);
}

// After a hex escape a space is written when the input ends or the next byte is a hex digit or
// white space. Otherwise a reader would take that byte as more of the escape, or as the
// terminator. So "(a" becomes "\28 a" and "(" alone becomes "\28 ". The backslash escape is not
// hex and needs no space.
void css_escape(std::string_view s, std::string& out) {
  const auto& t = tables().css;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::string_view r = c < 128 ? t[c] : std::string_view();
    if (r.empty()) {
      out += s[i];
      continue;
    }
    out += r;
    std::size_t next = i + 1;
    if (r != "\\\\" && (next == s.size() || is_hex(s[next]) || is_css_space(s[next]))) out += ' ';
  }
}

bool is_css_nmchar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Escapes are decoded first, so a value spelled with CSS escapes is judged by the characters it
// stands for. The decoded text is what gets written. One listed punctuation byte rejects the
// value, and so does a doubled hyphen.
void css_value_filter(const Stringified& s, std::string& out) {
  if (is_safe(s, SafeKind::CSS)) {
    out += s.text;
    return;
  }
  std::string b = decode_css(s.text);
  std::string id;
  for (std::size_t i = 0; i < b.size(); ++i) {
    char c = b[i];
    switch (c) {
      case 0: case '"': case '\'': case '(': case ')': case '/': case ';': case '@': case '[': case '\\': case ']':
      case '`': case '{': case '}': case '<': case '>':
        out += kFailsafe;
        return;
      case '-':
        // "--" never occurs in an identifier and would open or close an HTML comment. A single
        // hyphen is left out of the name so "-moz-binding" is caught as "mozbinding".
        if (i != 0 && b[i - 1] == '-') {
          out += kFailsafe;
          return;
        }
        break;
      default:
        // Only name characters go into id, lowercased, so "Ex pression" gives "expression" and is
        // caught below.
        if (is_css_nmchar(static_cast<unsigned char>(c))) id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  // This is a substring test on the gathered name, so these words are rejected anywhere in the
  // value.
  if (id.find("expression") != std::string::npos || id.find("mozbinding") != std::string::npos) {
    out += kFailsafe;
    return;
  }
  out += b;
}

// Handles one comma-separated candidate s[left, right). Leading spaces are skipped, and the URL
// runs to the next white space. The rest, the descriptor such as "2x" or "100w", may hold only
// letters, digits and spaces. " a.png 2x" is written back with the URL normalised, while a
// disallowed scheme or a descriptor like "2x;" gives "#" and the failsafe.
void filter_srcset_element(std::string_view s, std::size_t left, std::size_t right, std::string& out) {
  std::size_t start = left;
  while (start < right && is_html_space(s[start])) ++start;
  std::size_t end = right;
  for (std::size_t i = start; i < right; ++i)
    if (is_html_space(s[i])) {
      end = i;
      break;
    }
  std::string_view url = s.substr(start, end - start);
  if (is_safe_url(url)) {
    bool meta_ok = true;
    for (std::size_t i = end; i < right; ++i) {
      char c = s[i];
      if (!(is_html_space(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
        meta_ok = false;
        break;
      }
    }
    if (meta_ok) {
      out.append(s.substr(left, start - left));
      process_url(url, true, out);
      out.append(s.substr(end, right - end));
      return;
    }
  }
  out += "#";
  out += kFailsafe;
}

// A safe URL is one URL, so its commas are encoded as "%2c" and cannot be read as candidate
// separators. Other text is split at each comma, and every piece is filtered. An empty piece has
// no colon and passes as empty, so "a,,b" stays "a,,b".
void srcset_escape(const Stringified& s, std::string& out) {
  if (is_safe(s, SafeKind::Srcset)) {
    out += s.text;
    return;
  }
  if (is_safe(s, SafeKind::URL)) {
    std::string tmp;
    process_url(s.text, true, tmp);
    for (char c : tmp) {
      if (c == ',') out += "%2c";
      else out += c;
    }
    return;
  }
  std::size_t written = 0;
  for (std::size_t i = 0; i < s.text.size(); ++i) {
    if (s.text[i] == ',') {
      filter_srcset_element(s.text, written, i, out);
      out += ',';
      written = i + 1;
    }
  }
  filter_srcset_element(s.text, written, s.text.size(), out);
}

bool is_js_ident_part(char c) {
  return c == '$' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void json_string(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHexLower[c >> 4];
            out += kHexLower[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    int w;
    char32_t r = utf8::decode(s, i, w);
    if (r == utf8::kError && w == 1) out += "\\ufffd";
    else if (r == 0x2028) out += "\\u2028";
    else if (r == 0x2029) out += "\\u2029";
    else out.append(s.substr(i, w));
    i += w;
  }
  out += '"';
}

void json_float(std::string& out, double f) {
  // JSON has no NaN or infinity, so both are written as null.
  if (std::isnan(f) || std::isinf(f)) {
    out += "null";
    return;
  }
  double a = std::fabs(f);
  char buf[64];
  std::to_chars_result r;
  // Zero and magnitudes below 1e-6 or from 1e21 up use exponent form with the shortest exact
  // digits. 1e-7 prints "1e-07" and is trimmed to "1e-7", while 1e21 stays "1e+21".
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // "1e-07" -> "1e-7", as JSON encoders commonly print it.
    auto e = s.find('e');
    if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0') s.erase(e + 2, 1);
    out += s;
  } else {
    // Plain decimal notation in this range: the shortest digits that read back exactly, with
    // as many zeros as the exponent asks for (1e20 is written out in full).
    r = std::to_chars(buf, buf + sizeof buf - 1, f, std::chars_format::scientific);
    *r.ptr = '\0';  // to_chars does not end the text, and atoi reads up to the end
    std::string_view sci(buf, r.ptr - buf);
    auto e = sci.find('e');
    // The exponent follows the 'e'; for 123.45 the text is "1.2345e+02", which gives exp 2.
    int exp = std::atoi(sci.data() + e + 1);
    std::string digits;
    // Keeping only digits drops the point and a leading minus, so the sign is added back from
    // signbit below.
    for (char c : sci.substr(0, e))
      if (c >= '0' && c <= '9') digits += c;
    if (std::signbit(f)) out += '-';
    // For 123.45: digits "12345" and point 3 give "123.45". For 0.00012: "1.2e-04" gives point -3
    // and "0.00012". For 1e20: digit "1" and point 21 give 1 followed by twenty zeros. For 0: "0".
    int point = exp + 1;  // digits before the decimal point
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (point >= static_cast<int>(digits.size())) {
      out += digits;
      out.append(point - digits.size(), '0');
    } else {
      out.append(digits, 0, point);
      out += '.';
      out.append(digits, point);
    }
  }
}

// Safe JS goes out verbatim, and a safe JSStr is put between double quotes. Anything else is JSON.
void js_val(const Value& v, std::string& out) {
  if (v.kind() == Kind::Safe && v.safe_kind() == SafeKind::JS) {
    out += v.str();
    return;
  }
  if (v.kind() == Kind::Safe && v.safe_kind() == SafeKind::JSStr) {
    out += '"';
    out += v.str();
    out += '"';
    return;
  }
  std::string json;
  write_json(json, v);
  if (json.empty()) {
    // write_json writes nothing for a kind outside its switch, so null stands in; the spaces keep
    // it apart from neighbouring text.
    out += " null ";
    return;
  }
  // Spaces keep the value from joining an adjacent identifier or keyword: with "return{{.}}" and
  // 42 the output is "return 42 ", not "return42".
  bool pad = is_js_ident_part(json.front()) || is_js_ident_part(json.back());
  if (pad) out += ' ';
  out += json;
  if (pad) out += ' ';
}

// v is null when the input came from escape_text; only JSVal looks at it.
void apply(Esc e, const Stringified& s, const Value* v, std::string& out) {
  const auto& t = tables();
  switch (e) {
    case Esc::HTML:
      if (is_safe(s, SafeKind::HTML)) out += s.text;
      else replace_bytes(s.text, out, t.html);
      return;
    case Esc::RCDATA:
      // In RCDATA even trusted HTML is escaped, but with html_norm, so its entities survive.
      replace_bytes(s.text, out, is_safe(s, SafeKind::HTML) ? t.html_norm : t.html);
      return;
    case Esc::Attr:
      // Tags are stripped from trusted HTML before it goes into an attribute value, and the rest
      // is escaped with entities kept.
      if (is_safe(s, SafeKind::HTML)) replace_bytes(strip_tags(s.text), out, t.html_norm);
      else replace_bytes(s.text, out, t.html);
      return;
    case Esc::NoSpace:
      // An empty value is replaced by the failsafe instead of writing nothing.
      if (s.text.empty()) out += kFailsafe;
      else if (is_safe(s, SafeKind::HTML)) replace_unquoted(strip_tags(s.text), out, t.nospace_norm);
      else replace_unquoted(s.text, out, t.nospace);
      return;
    case Esc::URLFilter:
      // Accepted text is copied unchanged; rejected text becomes a fragment-only reference.
      if (is_safe(s, SafeKind::URL) || is_safe_url(s.text)) out += s.text;
      else out += "#ZgotmplZ";
      return;
    case Esc::URLNormalizer: process_url(s.text, true, out); return;
    // Only a safe URL keeps its reserved characters and existing escapes; other text is fully
    // encoded.
    case Esc::URLEscaper: process_url(s.text, is_safe(s, SafeKind::URL), out); return;
    case Esc::CSSEscaper: css_escape(s.text, out); return;
    case Esc::CSSValueFilter: css_value_filter(s, out); return;
    case Esc::JSVal:
      if (v) js_val(*v, out);
      else js_val(Value(s.text), out);
      return;
    case Esc::JSStr: js_replace(s.text, out, is_safe(s, SafeKind::JSStr) ? t.jsstr_norm : t.jsstr); return;
    case Esc::JSRegexp: {
      std::size_t before = out.size();
      js_replace(s.text, out, t.jsre);
      // An empty result would leave nothing between the slashes of a regexp literal; the empty
      // non-capturing group matches the same empty string.
      if (out.size() == before) out += "(?:)";
      return;
    }
    case Esc::HTMLNameFilter: {
      if (is_safe(s, SafeKind::HTMLAttr)) {
        out += s.text;
        return;
      }
      if (s.text.empty()) {
        out += kFailsafe;
        return;
      }
      std::string lower;
      // The name is lowercased before the checks below, because attr_type compares names
      // case-sensitively.
      for (char c : s.text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Only a name whose value would be plain text may come from data: a URL, script, style,
      // markup (srcdoc) or "unsafe" attribute (type, rel, value, ...) would escape the value's
      // escaping, which was chosen for the name written in the template.
      if (attr_type(lower) != AttrContent::Plain) {
        out += kFailsafe;
        return;
      }
      // Only lowercase letters and digits may remain, so "Title" gives "title", while "data-x" is
      // rejected for its hyphen.
      for (char c : lower)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) {
          out += kFailsafe;
          return;
        }
      out += lower;
      return;
    }
    case Esc::Srcset: srcset_escape(s, out); return;
    // A value inside a comment writes nothing at all.
    case Esc::Comment: return;
    case Esc::BuiltinHTML: html_escape_builtin(s.text, out); return;
    case Esc::BuiltinURLQuery: urlquery_escape_builtin(s.text, out); return;
  }
}

}  // namespace

// The two builtin escapers show a nil value as "<no value>" instead of empty text. The Value
// itself is passed on so that JSVal can JSON-encode lists, maps and objects.
void escape_value(Esc e, const Value& v, std::string& out) {
  Stringified s;
  if ((e == Esc::BuiltinHTML || e == Esc::BuiltinURLQuery) && v.is_nil()) {
    s.text = "<no value>";
  } else {
    stringify(v, s);
  }
  apply(e, s, &v, out);
}

// The text is treated as a plain, unsafe string.
void escape_text(Esc e, std::string_view text, std::string& out) {
  Stringified s;
  s.text = text;
  apply(e, s, nullptr, out);
}

// Unlike the html table, this leaves '+' unchanged and handles bytes of 128 and above the same
// way, copying them.
void html_escape_builtin(std::string_view s, std::string& out) {
  for (char c : s) {
    switch (c) {
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out += c;
    }
  }
}

void js_escape_builtin(std::string_view s, std::string& out) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '<': out += "\\u003C"; break;
        case '>': out += "\\u003E"; break;
        case '&': out += "\\u0026"; break;
        case '=': out += "\\u003D"; break;
        default:
          if (c < ' ') {
            out += "\\u00";
            out += kHexUpper[c >> 4];
            out += kHexUpper[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    int w;
    char32_t r = utf8::decode(s, i, w);
    // Invisible and non-printing characters (U+00A0, U+200B, U+2028, U+FEFF, noncharacters...)
    // are spelled out; an invalid byte is passed through as it is.
    if (w > 1 && !is_print(r)) {
      char b[16];
      std::snprintf(b, sizeof b, "\\u%04X", unsigned(r));
      out += b;
    } else {
      out.append(s.substr(i, w));
    }
    i += w;
  }
}

// Space becomes '+'. Every byte other than letters, digits and "-_.~" becomes an uppercase %XX, so
// "a b&c" gives "a+b%26c".
void urlquery_escape_builtin(std::string_view s, std::string& out) {
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      unsigned char u = static_cast<unsigned char>(c);
      out += '%';
      out += kHexUpper[u >> 4];
      out += kHexUpper[u & 15];
    }
  }
}

// Func values, like missing and null ones, become null. Maps keep the order of v.map().
void write_json(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Missing:
    case Kind::Null:
    case Kind::Func: out += "null"; return;
    case Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
    case Kind::Int:
    case Kind::Uint: print_value(out, v); return;
    case Kind::Float: json_float(out, v.as_float()); return;
    case Kind::String:
    case Kind::Safe: json_string(out, v.str()); return;
    case Kind::Time: {
      std::string t;
      print_time(t, v);
      json_string(out, t);
      return;
    }
    case Kind::List: {
      out += '[';
      bool first = true;
      for (const auto& e : v.list()) {
        if (!first) out += ',';
        first = false;
        write_json(out, e);
      }
      out += ']';
      return;
    }
    case Kind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.map()) {
        if (!first) out += ',';
        first = false;
        json_string(out, k);
        out += ':';
        write_json(out, e);
      }
      out += '}';
      return;
    }
    case Kind::Object: {
      const Object* o = v.object();
      out += '{';
      bool first = true;
      // Objects list their fields by field_names, and a name whose field() lookup fails is left
      // out, along with its comma.
      for (auto name : o->field_names()) {
        Value f;
        if (!o->field(name, f)) continue;
        if (!first) out += ',';
        first = false;
        json_string(out, name);
        out += ':';
        write_json(out, f);
      }
      out += '}';
      return;
    }
  }
}

// A value with no colon, or with a '/' before its first colon (as in "/a:b"), has no scheme and
// passes. Otherwise only http, https and mailto are allowed, in any letter case, so "JavaScript:x"
// fails.
bool is_safe_url(std::string_view s) {
  auto colon = s.find(':');
  if (colon == std::string_view::npos) return true;
  std::string_view proto = s.substr(0, colon);
  if (proto.find('/') != std::string_view::npos) return true;
  auto ieq = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
  };
  return ieq(proto, "http") || ieq(proto, "https") || ieq(proto, "mailto");
}

// Decodes a backslash and one to six hex digits to the code point they give. Surrogates become
// U+FFFD. Above U+10FFFF the last digit is given back: "\110000" decodes as U+11000 followed by
// the text "0". A backslash before any other character keeps that whole UTF-8 character literally,
// and a trailing lone backslash is dropped. "\41 b" gives "Ab".
std::string decode_css(std::string_view s) {
  if (s.find('\\') == std::string_view::npos) return std::string(s);
  std::string b;
  while (!s.empty()) {
    auto i = s.find('\\');
    if (i == std::string_view::npos) i = s.size();
    b.append(s.substr(0, i));
    s.remove_prefix(i);
    if (s.size() < 2) break;
    if (is_hex(s[1])) {
      std::size_t j = 2;
      while (j < s.size() && j < 7 && is_hex(s[j])) ++j;
      std::uint32_t r = 0;
      for (std::size_t k = 1; k < j; ++k) {
        char c = s[k];
        r = r * 16 + (c <= '9' ? c - '0' : (std::tolower(c) - 'a' + 10));
      }
      if (r > 0x10FFFF) {
        r /= 16;
        --j;
      }
      if (r >= 0xD800 && r <= 0xDFFF) r = 0xFFFD;
      utf8::encode(b, r);
      s.remove_prefix(j);
      // One optional white space (CRLF counts as one) ends the escape.
      if (s.size() >= 2 && s[0] == '\r' && s[1] == '\n') s.remove_prefix(2);
      else if (!s.empty() && is_css_space(s[0])) s.remove_prefix(1);
    } else {
      int w;
      // The width is all that is needed here, so the escaped character is copied whole even when
      // it is multi-byte.
      utf8::decode(s, 1, w);
      b.append(s.substr(1, w));
      s.remove_prefix(1 + w);
    }
  }
  return b;
}

// Numeric references may be decimal or hex, and the semicolon after them is optional. The value is
// clamped to 0x110000 while it is read, so long digit runs cannot overflow. Zero, out-of-range
// values and surrogates give U+FFFD. "&#" or "&#x" without digits copies only the '&' and goes on
// with the next character.
std::string html_unescape(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  static const struct {
    std::string_view name;
    std::string_view text;
  } kNamed[] = {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"},
                {"Tab", "\t"}, {"NewLine", "\n"}, {"colon", ":"}, {"lpar", "("}, {"rpar", ")"}, {"sol", "/"}};
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    std::size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
      ++j;
      bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
      if (hex) ++j;
      std::size_t start = j;
      std::uint32_t r = 0;
      while (j < s.size() && (hex ? is_hex(s[j]) : (s[j] >= '0' && s[j] <= '9'))) {
        char c = s[j];
        r = r * (hex ? 16 : 10) + (c <= '9' ? c - '0' : (std::tolower(c) - 'a' + 10));
        if (r > 0x10FFFF) r = 0x110000;
        ++j;
      }
      if (j == start) {
        out += s[i++];
        continue;
      }
      if (j < s.size() && s[j] == ';') ++j;
      if (r == 0 || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
      utf8::encode(out, r);
      i = j;
      continue;
    }
    bool matched = false;
    for (const auto& e : kNamed) {
      // Named references match as case-sensitive prefixes without needing ';', so "&ltx" gives
      // "<x"; unknown names keep their '&'.
      if (s.substr(j, e.name.size()) == e.name) {
        std::size_t k = j + e.name.size();
        if (k < s.size() && s[k] == ';') ++k;
        out += e.text;
        i = k;
        matched = true;
        break;
      }
    }
    if (!matched) out += s[i++];
  }
  return out;
}

AttrContent attr_type(std::string_view name) {
  // Returns what the value of the named attribute holds. The "data-" prefix is removed before any
  // namespace is looked at, so "data-href" is judged as "href" and gives URL.
  if (name.substr(0, 5) == "data-") {
    // Custom data attributes are judged by the rest of their name (data-href is a URL).
    name.remove_prefix(5);
  } else if (auto colon = name.find(':'); colon != std::string_view::npos) {
    // Any "xmlns:" attribute is a URL; other prefixes are dropped, so "xlink:href" is judged as
    // "href".
    if (name.substr(0, colon) == "xmlns") return AttrContent::URL;
    // svg:href and xlink:href are judged as href.
    name.remove_prefix(colon + 1);
  }
  using enum AttrContent;
  // Known attributes. "Unsafe" ones change how the element or its content is interpreted (the
  // type of a script, the target of a form, the document of a frame), so no value of them is
  // ever trusted to come from data.
  static const std::pair<std::string_view, AttrContent> kTable[] = {
      {"accept", Plain},          {"accept-charset", Unsafe}, {"action", URL},          {"alt", Plain},
      {"archive", URL},           {"async", Unsafe},          {"autocomplete", Plain},  {"autofocus", Plain},
      {"autoplay", Plain},        {"background", URL},        {"border", Plain},        {"checked", Plain},
      {"cite", URL},              {"challenge", Unsafe},      {"charset", Unsafe},      {"class", Plain},
      {"classid", URL},           {"codebase", URL},          {"cols", Plain},          {"colspan", Plain},
      {"content", Unsafe},        {"contenteditable", Plain}, {"contextmenu", Plain},   {"controls", Plain},
      {"coords", Plain},          {"crossorigin", Unsafe},    {"data", URL},            {"datetime", Plain},
      {"default", Plain},         {"defer", Unsafe},          {"dir", Plain},           {"dirname", Plain},
      {"disabled", Plain},        {"draggable", Plain},       {"dropzone", Plain},      {"enctype", Unsafe},
      {"for", Plain},             {"form", Unsafe},           {"formaction", URL},      {"formenctype", Unsafe},
      {"formmethod", Unsafe},     {"formnovalidate", Unsafe}, {"formtarget", Plain},    {"headers", Plain},
      {"height", Plain},          {"hidden", Plain},          {"high", Plain},          {"href", URL},
      {"hreflang", Plain},        {"http-equiv", Unsafe},     {"icon", URL},            {"id", Plain},
      {"ismap", Plain},           {"keytype", Unsafe},        {"kind", Plain},          {"label", Plain},
      {"lang", Plain},            {"language", Unsafe},       {"list", Plain},          {"longdesc", URL},
      {"loop", Plain},            {"low", Plain},             {"manifest", URL},        {"max", Plain},
      {"maxlength", Plain},       {"media", Plain},           {"mediagroup", Plain},    {"method", Unsafe},
      {"min", Plain},             {"multiple", Plain},        {"name", Plain},          {"novalidate", Unsafe},
      {"open", Plain},            {"optimum", Plain},         {"pattern", Unsafe},      {"placeholder", Plain},
      {"poster", URL},            {"profile", URL},           {"preload", Plain},       {"pubdate", Plain},
      {"radiogroup", Plain},      {"readonly", Plain},        {"rel", Unsafe},          {"required", Plain},
      {"reversed", Plain},        {"rows", Plain},            {"rowspan", Plain},       {"sandbox", Unsafe},
      {"spellcheck", Plain},      {"scope", Plain},           {"scoped", Plain},        {"seamless", Plain},
      {"selected", Plain},        {"shape", Plain},           {"size", Plain},          {"sizes", Plain},
      {"span", Plain},            {"src", URL},               {"srcdoc", HTML},         {"srclang", Plain},
      {"srcset", Srcset},         {"start", Plain},           {"step", Plain},          {"style", CSS},
      {"tabindex", Plain},        {"target", Plain},          {"title", Plain},         {"type", Unsafe},
      {"usemap", URL},            {"value", Unsafe},          {"width", Plain},         {"wrap", Plain},
      {"xmlns", URL},
  };
  // A linear search with case-sensitive, exact matches; callers pass lowercase names.
  for (const auto& [known, type] : kTable)
    if (name == known) return type;
  // Event handlers, including ones this table does not list.
  if (name.substr(0, 2) == "on") return JS;
  // Custom attributes holding URLs tend to say so in their name (data-uri, imgsrc, fooUrl).
  if (name.find("src") != std::string_view::npos || name.find("uri") != std::string_view::npos ||
      name.find("url") != std::string_view::npos)
    return URL;
  // Names matched by nothing above, such as "class" variants or "aria-label", are plain text.
  return Plain;
}

}  // namespace tavro::tmpl
