#pragma once
// Response compression: Accept-Encoding negotiation and gzip/deflate writers at the configured
// level. The settings are fixed once at start-up and only read while serving.
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/base/error.h"

namespace tavro::context {

// Sets the compression settings: a minLength of 0 or more replaces the default 20 bytes; a level
// outside 0..9 becomes 1; an empty list or exactly {"GET"} (any case) allows GET alone, otherwise
// every listed method (upper-cased) is allowed. Call before serving.
void InitGzip(int minLength, int compressLevel, const std::vector<std::string>& methods);

// The encoding name chosen for a request ("gzip", "deflate" or "" for none): negotiated from the
// Accept-Encoding value only when the request method is allowed to be compressed.
std::string_view ParseEncoding(std::string_view method, std::string_view acceptEncoding);

// Negotiation alone: the encoder name the Accept-Encoding value picks, "" for none.
std::string_view parseEncoding(std::string_view acceptEncoding);

// Outcome of writing a body: whether it was compressed and with which encoder name.
struct WriteResult {
  bool compressed = false;
  std::string_view encoding;  // "" when not compressed
  Error error;
};

// Puts `content` into `out` (replacing it): compressed with the encoder of `encoding` at the
// configured level when the encoder has a name and the content has at least the minimum length,
// else copied unchanged.
WriteResult WriteBody(std::string_view encoding, std::string& out, std::string_view content);

// Compresses everything `file` yields into `out` with the encoder of `encoding` at level 9, with
// no minimum length; copies it unchanged when the encoder has no name.
WriteResult WriteFile(std::string_view encoding, std::string& out, std::istream& file);

}  // namespace tavro::context
