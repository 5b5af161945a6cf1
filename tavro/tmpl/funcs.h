#pragma once
// The view function table entries that need nothing from the framework: date formatting,
// loose comparisons, text helpers, asset tags, nested map lookup and the typed comparisons
// eq..ge (which replace the builtins of the same names).
#include <string>
#include <string_view>

#include "tavro/tmpl/template.h"

namespace tavro::tmpl {

// dateformat, date, compare, compare_not, not_nil, not_null, substr, html2str, str2html,
// htmlquote, htmlunquote, assets_js, assets_css, map_get, eq, ne, lt, le, gt, ge.
FuncMap view_funcs();

// The helpers behind the table, for direct use and tests.
std::string substr(std::string_view s, long long start, long long length);
std::string html2str(std::string_view html);
std::string htmlquote(std::string_view s);
std::string htmlunquote(std::string_view s);
bool compare(const Value& a, const Value& b);
Value map_get(std::span<const Value> args);
// The typed comparisons; throw FuncError "invalid type for comparison",
// "incompatible types for comparison" or "missing argument for comparison".
bool view_eq(std::span<const Value> args);
bool view_lt(const Value& a, const Value& b);

}  // namespace tavro::tmpl
