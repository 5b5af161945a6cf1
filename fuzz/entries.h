#pragma once
// The fuzzed entry points. Each takes one input as the fuzzer or a replayed corpus file gives
// it, drives our parsing code with it and throws InvariantBroken when a result breaks a rule the
// code promises. Expected failures (parse errors) are ordinary outcomes, not findings.
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavro::fuzz {

struct InvariantBroken : std::logic_error {
  using std::logic_error::logic_error;
};

// Throws InvariantBroken with `what` when `ok` is false.
inline void Require(bool ok, const std::string& what) {
  if (!ok) throw InvariantBroken(what);
}

// A raw HTTP/1.1 request (line, headers, body) through the request parser, the URL and path
// handling, forms, multipart, cookies, ranges, conditional headers, Accept-Encoding, the
// request context's accessors and the body copy with gzip.
void HttpRequest(std::string_view data);
// INI text through the parser and every typed lookup, then a save and a re-parse.
void Ini(std::string_view data);
// Route patterns (lines before a "---" line) added to a tree, then request paths (lines after
// it) matched against it.
void Route(std::string_view data);
// A template text (before the first NUL byte) parsed in HTML and text mode and executed with
// data decoded from the rest of the input.
void Template(std::string_view data);
// Markdown text through the blog's renderer.
void Markdown(std::string_view data);
// A script of query set operations (one per line) turned into SQL over a recording target.
void OrmCondition(std::string_view data);

}  // namespace tavro::fuzz
