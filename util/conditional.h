#pragma once
// Conditional GETs of generated documents (feeds): whether the reader's copy is still current.
#include <chrono>
#include <string_view>

namespace util::conditional {

// True when the If-None-Match value `header` is "*" or lists `etag` (weak comparison: a W/
// prefix on either side is ignored).
bool IfNoneMatchHits(std::string_view header, std::string_view etag);

// Whether the request may be answered 304: If-None-Match decides when it is present; otherwise
// an If-Modified-Since date at or after `lastModified` (whole seconds) does.
bool NotModified(std::string_view ifNoneMatch, std::string_view ifModifiedSince, std::string_view etag,
                 std::chrono::sys_seconds lastModified);

}  // namespace util::conditional
