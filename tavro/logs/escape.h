#pragma once
// Request data written into log lines (paths, queries, headers, addresses) must not drive the
// operator's terminal: its control characters are written as visible escapes.
#include <string>
#include <string_view>

namespace tavro::logs {

// `s` with every control character in a visible form: "\t", "\n", "\r", other C0 bytes and DEL
// as "\x1b"; C1 characters (U+0080 to U+009F, as UTF-8) as "\u009b"; bytes that are not part of
// well-formed UTF-8 as "\xff". A backslash becomes "\\" so data cannot pass for an escape.
// Everything else, other UTF-8 text included, stays as it is.
std::string EscapeControls(std::string_view s);

}  // namespace tavro::logs
