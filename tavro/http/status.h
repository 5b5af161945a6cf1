#pragma once
// Reason phrases of the HTTP status codes.
#include <string_view>

namespace tavro::http {

// The standard reason phrase ("Not Found" for 404); "" for an unknown code.
std::string_view StatusText(int code);

// False for statuses that never carry a body: 1xx, 204 and 304.
inline bool BodyAllowedForStatus(int code) {
  return !((code >= 100 && code <= 199) || code == 204 || code == 304);
}

}  // namespace tavro::http
