#pragma once
// Content-Type detection from the first bytes of a body (the standard MIME sniffing table).
#include <string_view>

namespace tavro::http {

// Looks at no more than the first 512 bytes; always answers a valid media type, falling back to
// "application/octet-stream" (binary) or "text/plain; charset=utf-8" (text).
std::string_view DetectContentType(std::string_view data);

}  // namespace tavro::http
