/*
 * Provides the helper functions that view_funcs registers for templates: time formatting, loose
 * and typed comparisons, character-counted substrings, tag stripping, entity quoting and nested
 * map lookup. Each registered lambda checks its argument count and types and reports bad input by
 * throwing FuncError through fail. Typed comparisons first reduce each value to a Basic kind and
 * require the kinds to match. The string helpers share trim_space, which decodes UTF-8 from both
 * ends.
 */
#include "tavro/tmpl/funcs.h"

#include <re2/re2.h>

#include "tavro/tmpl/print.h"
#include "tavro/tmpl/timefmt.h"
#include "tavro/tmpl/utf8.h"

namespace tavro::tmpl {

namespace {

[[noreturn]] void fail(const std::string& msg) { throw FuncError(msg); }

void want_args(std::string_view name, std::span<const Value> args, std::size_t n) {
  if (args.size() != n)
    fail("wrong number of args for " + std::string(name) + ": want " + std::to_string(n) + " got " +
         std::to_string(args.size()));
}

std::string printed(const Value& v) {
  std::string s;
  print_value(s, v);
  return s;
}

// Covers the ASCII white space controls, the space, and the listed Unicode spaces, plus U+2000
// through U+200A.
bool is_go_space(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: return true;
    default: return r >= 0x2000 && r <= 0x200A;
  }
}

// Trims leading and trailing white space (the Unicode white space set).
std::string_view trim_space(std::string_view s) {
  // Trailing characters are found by stepping back over continuation bytes (10xxxxxx) to a lead
  // byte. Trimming stops unless the decoded rune is a space that ends exactly at e.
  std::size_t b = 0;
  while (b < s.size()) {
    int w;
    char32_t r = utf8::decode(s, b, w);
    if (!is_go_space(r)) break;
    b += w;
  }
  std::size_t e = s.size();
  while (e > b) {
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    int w;
    char32_t r = utf8::decode(s, start, w);
    if (!is_go_space(r) || start + w != e) break;
    e = start;
  }
  return s.substr(b, e - b);
}

// Scans left to right and resumes after each inserted replacement, so a `to` that contains `from`
// is not replaced again.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    auto i = s.find(from, pos);
    if (i == std::string::npos) break;
    out.append(s, pos, i - pos);
    out += to;
    pos = i + from.size();
  }
  out.append(s, pos, std::string::npos);
  return out;
}

const Value& time_arg(std::string_view name, const Value& v) {
  if (v.kind() != Kind::Time) fail("wrong type for value; expected time.Time; got " + v.type_name());
  (void)name;
  return v;
}

std::string text_arg(const Value& v) {
  if (!v.is_text()) fail("wrong type for value; expected string; got " + v.type_name());
  return std::string(v.str());
}

// Only Int and Uint are accepted; a float or a string is an error.
long long int_arg(const Value& v) {
  if (v.kind() == Kind::Int) return v.as_int();
  // An unsigned length beyond the signed range means "all there is": clamp it.
  if (v.kind() == Kind::Uint)
    return v.as_uint() > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<long long>(v.as_uint());
  fail("wrong type for value; expected int; got " + v.type_name());
}

enum class Basic { Bool, Int, Uint, Float, String };

// Safe text counts as String, so trusted text compares by its characters.
Basic basic(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool: return Basic::Bool;
    case Kind::Int: return Basic::Int;
    case Kind::Uint: return Basic::Uint;
    case Kind::Float: return Basic::Float;
    case Kind::String:
    case Kind::Safe: return Basic::String;
    default: fail("invalid type for comparison");
  }
}

// The caller must pass two values of kind k; each branch reads both through that kind's accessor.
bool equal_same(Basic k, const Value& a, const Value& b) {
  switch (k) {
    case Basic::Bool: return a.as_bool() == b.as_bool();
    case Basic::Int: return a.as_int() == b.as_int();
    case Basic::Uint: return a.as_uint() == b.as_uint();
    case Basic::Float: return a.as_float() == b.as_float();
    case Basic::String: return a.str() == b.str();
  }
  return false;
}

}  // namespace

// Counts characters n, and an empty string or a negative length gives "". A negative start becomes
// 0, and a start past n wraps modulo n. The end is clamped to n. For example, in "héllo" (n=5),
// start 1 with length 3 gives end 4 and returns "éll"; start 7 wraps to 2.
std::string substr(std::string_view s, long long start, long long length) {
  // Counted in characters (UTF-8 sequences); invalid bytes count one each.
  auto next = [&](std::size_t i) {
    int w;
    utf8::decode(s, i, w);
    return i + static_cast<std::size_t>(w);
  };
  long long n = 0;
  for (std::size_t i = 0; i < s.size(); i = next(i)) ++n;
  if (n == 0 || length < 0) return "";
  if (start < 0) start = 0;
  if (start > n) start %= n;
  // Compared as "length > n - 1 - start" so a huge length cannot overflow the sum.
  long long end = length > n - 1 - start ? n : start + length;
  std::size_t from = 0, to = 0;
  long long k = 0;
  // The loop also visits i == s.size(), so an end or start equal to n still finds its byte offset.
  for (std::size_t i = 0; i <= s.size(); i = next(i), ++k) {
    if (k == start) from = i;
    if (k == end || i == s.size()) {
      to = i;
      break;
    }
  }
  return std::string(s.substr(from, to > from ? to - from : 0));
}

// Tags are lower-cased first so the lower-case style and script patterns match any case. Those
// blocks are then removed with their content, remaining tags become newlines, and runs of two or
// more white space characters collapse to one newline before trimming. For example, "<P>Hi</P>
// there" becomes "Hi\nthere".
std::string html2str(std::string_view html) {
  static const RE2 tag(R"(\<[\S\s]+?\>)");
  static const RE2 style(R"(\<style[\S\s]+?\</style\>)");
  static const RE2 script(R"(\<script[\S\s]+?\</script\>)");
  static const RE2 spaces(R"(\s{2,})");
  static const RE2 tag_capture(R"((\<[\S\s]+?\>))");
  // Lower-case every tag.
  std::string s;
  re2::StringPiece in(html.data(), html.size());
  re2::StringPiece m;
  while (!in.empty() && RE2::PartialMatch(in, tag_capture, &m)) {
    s.append(in.data(), m.data() - in.data());
    for (char c : m) s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    in.remove_prefix(m.data() + m.size() - in.data());
  }
  s.append(in.data(), in.size());
  RE2::GlobalReplace(&s, style, "");
  RE2::GlobalReplace(&s, script, "");
  RE2::GlobalReplace(&s, tag, "\n");
  RE2::GlobalReplace(&s, spaces, "\n");
  return std::string(trim_space(s));
}

// "&" is replaced first, so the entities added later are not escaped again. Spaces become &nbsp;,
// so the final trim only removes other white space.
std::string htmlquote(std::string_view text) {
  std::string s(text);
  s = replace_all(s, "&", "&amp;");
  s = replace_all(s, "<", "&lt;");
  s = replace_all(s, ">", "&gt;");
  s = replace_all(s, "'", "&#39;");
  s = replace_all(s, "\"", "&quot;");
  s = replace_all(s, "\xE2\x80\x9C", "&ldquo;");
  s = replace_all(s, "\xE2\x80\x9D", "&rdquo;");
  s = replace_all(s, " ", "&nbsp;");
  return std::string(trim_space(s));
}

// "&amp;" is replaced last, so "&amp;lt;" becomes "&lt;" rather than "<".
std::string htmlunquote(std::string_view text) {
  std::string s(text);
  s = replace_all(s, "&nbsp;", " ");
  s = replace_all(s, "&rdquo;", "\xE2\x80\x9D");
  s = replace_all(s, "&ldquo;", "\xE2\x80\x9C");
  s = replace_all(s, "&quot;", "\"");
  s = replace_all(s, "&#39;", "'");
  s = replace_all(s, "&gt;", ">");
  s = replace_all(s, "&lt;", "<");
  s = replace_all(s, "&amp;", "&");
  return std::string(trim_space(s));
}

// Compares printed text after trimming, so values of different kinds are equal whenever their text
// matches.
bool compare(const Value& a, const Value& b) { return trim_space(printed(a)) == trim_space(printed(b)); }

// Looks a key up as its text or its printed form. Each further argument descends one more level,
// so map_get(m, "a", "b") reads m["a"]["b"]. It returns missing if the first value is not a map,
// if there are fewer than two arguments, or if any key is absent.
Value map_get(std::span<const Value> args) {
  if (args.size() < 2 || args[0].kind() != Kind::Map) return Value::missing();
  const Value& key = args[1];
  Value found = args[0].get(key.is_text() ? std::string(key.str()) : printed(key));
  if (found.is_missing()) return found;
  if (args.size() > 2) {
    std::vector<Value> rest;
    rest.push_back(found);
    rest.insert(rest.end(), args.begin() + 2, args.end());
    return map_get(rest);
  }
  return found;
}

// True when the first argument equals any later one. Each argument's kind is checked only until
// the first match, so kinds after a match are never examined.
bool view_eq(std::span<const Value> args) {
  if (args.empty()) fail("wrong number of args for eq: want at least 1 got 0");
  Basic k1 = basic(args[0]);
  if (args.size() < 2) fail("missing argument for comparison");
  for (std::size_t i = 1; i < args.size(); ++i) {
    Basic k2 = basic(args[i]);
    if (k1 != k2) fail("incompatible types for comparison");
    if (equal_same(k1, args[0], args[i])) return true;
  }
  return false;
}

// Bool has no order, and mismatched kinds are an error.
bool view_lt(const Value& a, const Value& b) {
  Basic k1 = basic(a);
  Basic k2 = basic(b);
  if (k1 != k2) fail("incompatible types for comparison");
  switch (k1) {
    case Basic::Bool: fail("invalid type for comparison");
    case Basic::Int: return a.as_int() < b.as_int();
    case Basic::Uint: return a.as_uint() < b.as_uint();
    case Basic::Float: return a.as_float() < b.as_float();
    case Basic::String: return a.str() < b.str();
  }
  return false;
}

FuncMap view_funcs() {
  FuncMap m;
  // dateformat passes its layout text straight through, while date converts a letter format to a
  // layout first.
  m["dateformat"] = [](std::span<const Value> a) -> Value {
    want_args("dateformat", a, 2);
    const Value& t = time_arg("dateformat", a[0]);
    return Value(format_time(t.time(), t.zone(), text_arg(a[1])));
  };
  m["date"] = [](std::span<const Value> a) -> Value {
    want_args("date", a, 2);
    const Value& t = time_arg("date", a[0]);
    return Value(format_time(t.time(), t.zone(), letter_format_to_layout(text_arg(a[1]))));
  };
  m["compare"] = [](std::span<const Value> a) -> Value {
    want_args("compare", a, 2);
    return compare(a[0], a[1]);
  };
  m["compare_not"] = [](std::span<const Value> a) -> Value {
    want_args("compare_not", a, 2);
    return !compare(a[0], a[1]);
  };
  // Registered under two names; it is true when the printed text differs from nil's printed text.
  auto not_nil = [](std::span<const Value> a) -> Value {
    want_args("not_nil", a, 1);
    return !compare(a[0], Value());
  };
  m["not_nil"] = not_nil;
  m["not_null"] = not_nil;
  m["substr"] = [](std::span<const Value> a) -> Value {
    want_args("substr", a, 3);
    std::string s = text_arg(a[0]);
    long long start;
    // Such a start is reduced modulo the character count here, because int_arg would clamp it and
    // change the wrap.
    if (a[1].kind() == Kind::Uint && a[1].as_uint() > static_cast<std::uint64_t>(INT64_MAX)) {
      // A start beyond the signed range wraps like any start past the end, computed exactly.
      auto n = utf8::count(s);
      start = n ? static_cast<long long>(a[1].as_uint() % n) : 0;
    } else {
      start = int_arg(a[1]);
    }
    return Value(substr(s, start, int_arg(a[2])));
  };
  m["html2str"] = [](std::span<const Value> a) -> Value {
    want_args("html2str", a, 1);
    return Value(html2str(text_arg(a[0])));
  };
  m["str2html"] = [](std::span<const Value> a) -> Value {
    want_args("str2html", a, 1);
    // A text is trusted as it stands, shared rather than copied (article bodies are large).
    if (a[0].is_text()) return Value::trusted(SafeKind::HTML, a[0]);
    return Value::html(text_arg(a[0]));
  };
  m["htmlquote"] = [](std::span<const Value> a) -> Value {
    want_args("htmlquote", a, 1);
    return Value(htmlquote(text_arg(a[0])));
  };
  m["htmlunquote"] = [](std::span<const Value> a) -> Value {
    want_args("htmlunquote", a, 1);
    return Value(htmlunquote(text_arg(a[0])));
  };
  m["assets_js"] = [](std::span<const Value> a) -> Value {
    want_args("assets_js", a, 1);
    return Value::html("<script src=\"" + text_arg(a[0]) + "\"></script>");
  };
  m["assets_css"] = [](std::span<const Value> a) -> Value {
    want_args("assets_css", a, 1);
    return Value::html("<link href=\"" + text_arg(a[0]) + "\" rel=\"stylesheet\" />");
  };
  m["map_get"] = [](std::span<const Value> a) -> Value { return map_get(a); };
  m["eq"] = [](std::span<const Value> a) -> Value { return view_eq(a); };
  m["ne"] = [](std::span<const Value> a) -> Value {
    want_args("ne", a, 2);
    return !view_eq(a);
  };
  m["lt"] = [](std::span<const Value> a) -> Value {
    want_args("lt", a, 2);
    return view_lt(a[0], a[1]);
  };
  // le is lt or eq, gt is the negation of le, and ge is the negation of lt. Each requires exactly
  // two arguments.
  m["le"] = [](std::span<const Value> a) -> Value {
    want_args("le", a, 2);
    return view_lt(a[0], a[1]) || view_eq(a);
  };
  m["gt"] = [](std::span<const Value> a) -> Value {
    want_args("gt", a, 2);
    return !(view_lt(a[0], a[1]) || view_eq(a));
  };
  m["ge"] = [](std::span<const Value> a) -> Value {
    want_args("ge", a, 2);
    return !view_lt(a[0], a[1]);
  };
  return m;
}

}  // namespace tavro::tmpl
