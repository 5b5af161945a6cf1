#pragma once
// The file and content responder: conditional requests, byte ranges, HEAD, content types, and a
// plain HTML listing for directories.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/base/error.h"
#include "tavro/http/http_time.h"
#include "tavro/http/request.h"
#include "tavro/http/response_writer.h"

namespace tavro::http {

// Answers r with content: sets Last-Modified from modtime (the Unix epoch or a default time
// point means unknown), answers If-Match / If-Unmodified-Since (412), If-None-Match /
// If-Modified-Since (304), honours Range with If-Range (206, multipart/byteranges, 416), sets
// Content-Type from the extension of name, else by sniffing, unless one is set, and sends no
// body for HEAD. An "Etag" header set beforehand takes part in the checks.
void ServeContent(ResponseWriter& w, Request& r, std::string_view name, Clock::time_point modtime,
                  const ContentSource& content);
void ServeContent(ResponseWriter& w, Request& r, std::string_view name, Clock::time_point modtime,
                  std::string_view content);
// The same for content the writer may keep and send after the handler has returned.
void ServeContent(ResponseWriter& w, Request& r, std::string_view name, Clock::time_point modtime,
                  std::shared_ptr<const ContentSource> content);
void ServeContent(ResponseWriter& w, Request& r, std::string_view name, Clock::time_point modtime,
                  std::shared_ptr<const std::string> content);

// At most this many ranges are honoured; more, or overlapping ones, get the whole content.
inline constexpr size_t kMaxRanges = 100;

// Answers r with the file or directory at path: ".../index.html" requests redirect to "./",
// directories without a trailing "/" redirect to one, a directory's index.html is served, other
// directories are listed. Missing files give "404 page not found", unreadable ones
// "403 Forbidden". A request path with a ".." element is refused with 400 "invalid URL path".
void ServeFile(ResponseWriter& w, Request& r, const std::string& path);

struct ByteRange {
  int64_t start = 0;
  int64_t length = 0;
  // "bytes 0-9/100"
  std::string ContentRange(int64_t size) const;
};

// Parses a Range header against a size. "" gives no ranges. Errors: "invalid range" and
// "invalid range: failed to overlap" (no range starts inside the content).
Result<std::vector<ByteRange>> ParseRange(std::string_view header, int64_t size);

}  // namespace tavro::http
