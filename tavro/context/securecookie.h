#pragma once
// Signed ("secure") cookie values: URL-safe Base64 of the value, a timestamp in Unix nanoseconds
// and an HMAC-SHA1 signature over both, joined by '|'.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::context {

// URL-safe Base64 (RFC 4648 alphabet with '-' and '_'), padded with '='.
std::string Base64URLEncode(std::string_view data);
// Decodes URL-safe Base64; on malformed input returns the bytes decoded before the fault.
std::string Base64URLDecode(std::string_view text);

// HMAC-SHA1 keyed by `secret` over encoded + timestamp, as 40 lower-case hexadecimal digits.
std::string CookieSignature(std::string_view secret, std::string_view encoded, std::string_view timestamp);

// The cookie value "encoded|timestamp|signature" for `value`, timestamped with `now`.
std::string EncodeSecureCookie(std::string_view secret, std::string_view value,
                               std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The value inside a signed cookie, or nothing when it is empty, has fewer than three parts or
// its signature does not match. The timestamp is not checked against any expiry.
std::optional<std::string> DecodeSecureCookie(std::string_view secret, std::string_view cookie);

}  // namespace tavro::context
