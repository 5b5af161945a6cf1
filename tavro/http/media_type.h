#pragma once
// Parsing of media-type values such as `multipart/form-data; boundary="x"`.
#include <map>
#include <string>
#include <string_view>

#include "tavro/base/error.h"

namespace tavro::http {

struct MediaType {
  std::string Type;                                          // lower-cased, e.g. "text/html"
  std::map<std::string, std::string, std::less<>> Params;  // lower-cased names
};

// Parses a media type with its parameters (quoted strings and RFC 2231 "name*" values).
// A malformed parameter list is an error; MediaTypeOnly still gives the bare type then.
Result<MediaType> ParseMediaType(std::string_view value);

// The bare type ("text/html") lower-cased and trimmed, ignoring the parameters.
std::string MediaTypeOnly(std::string_view value);

}  // namespace tavro::http
