/*
 * Decides whether a conditional GET of a generated document may be answered 304. NotModified lets
 * a present If-None-Match decide alone and otherwise falls back to If-Modified-Since.
 * IfNoneMatchHits walks the header's tag list and compares each quoted tag with the etag, after
 * dropping a W/ prefix on both sides.
 */
#include "util/conditional.h"

#include "tavro/http/http_time.h"

namespace util::conditional {

namespace {

// The quotes stay on the tag, so `W/"x"` and `"x"` both give `"x"`, and the compared etag must
// carry its quotes too.
std::string_view Opaque(std::string_view tag) {
  if (tag.size() >= 2 && tag[0] == 'W' && tag[1] == '/') tag.remove_prefix(2);
  return tag;
}

}  // namespace

bool IfNoneMatchHits(std::string_view header, std::string_view etag) {
  std::string_view want = Opaque(etag);
  while (!header.empty()) {
    std::size_t start = header.find_first_not_of(" \t,");
    if (start == std::string_view::npos) break;
    header.remove_prefix(start);
    // A "*" anywhere in the list matches, not only when it stands alone.
    if (header.front() == '*') return true;
    std::size_t tagStart = header[0] == 'W' && header.size() > 1 && header[1] == '/' ? 2 : 0;
    // A malformed entry ends the walk with false, even if a later entry would match.
    if (tagStart >= header.size() || header[tagStart] != '"') return false;  // not a list of tags
    std::size_t close = header.find('"', tagStart + 1);
    if (close == std::string_view::npos) return false;
    // Example: header `W/"a", "b"` with etag `"b"`: `"a"` misses, then the cut leaves `, "b"`,
    // which matches.
    if (header.substr(tagStart, close - tagStart + 1) == want) return true;
    header.remove_prefix(close + 1);
  }
  return false;
}

bool NotModified(std::string_view ifNoneMatch, std::string_view ifModifiedSince, std::string_view etag,
                 std::chrono::sys_seconds lastModified) {
  if (!ifNoneMatch.empty()) return IfNoneMatchHits(ifNoneMatch, etag);
  // An If-None-Match that is present but misses was already final above.
  if (ifModifiedSince.empty() || lastModified.time_since_epoch().count() <= 0) return false;
  auto since = tavro::http::ParseHTTPTime(ifModifiedSince);
  // Equal seconds count as not modified.
  return since && lastModified <= std::chrono::floor<std::chrono::seconds>(*since);
}

}  // namespace util::conditional
