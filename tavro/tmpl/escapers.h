#pragma once
// The escaping functions: the ones the HTML escaper inserts per context, and the html, js and
// urlquery builtins. All append to `out`.
#include <cstdint>
#include <string>
#include <string_view>

#include "tavro/tmpl/node.h"
#include "tavro/tmpl/value.h"

namespace tavro::tmpl {

// Applies escaper `e` to a pipeline value (typed safe values are honoured).
void escape_value(Esc e, const Value& v, std::string& out);
// Applies escaper `e` to plain text (the output of an earlier escaper in the chain).
void escape_text(Esc e, std::string_view s, std::string& out);

// The text-mode builtins.
void html_escape_builtin(std::string_view s, std::string& out);
void js_escape_builtin(std::string_view s, std::string& out);
void urlquery_escape_builtin(std::string_view s, std::string& out);

// JSON encoding with <, >, & and U+2028/9 escaped (as the JS value escaper emits it).
void write_json(std::string& out, const Value& v);

// Helpers shared with the context scanner.
bool is_safe_url(std::string_view s);
std::string decode_css(std::string_view s);
std::string html_unescape(std::string_view s);
// What an attribute's value holds, judged from its (lower-case) name. Unsafe: a value that
// changes how the element is interpreted, so it may never come from data.
enum class AttrContent : std::uint8_t { Plain, HTML, URL, CSS, JS, Srcset, Unsafe };
AttrContent attr_type(std::string_view lower_name);
// Removes tags from trusted HTML so it can sit in an attribute value.
std::string strip_tags(std::string_view html);

}  // namespace tavro::tmpl
