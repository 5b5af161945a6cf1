#pragma once
// The address a request comes from, for limits kept per client: the peer's own address, or
// behind a trusted reverse proxy the one that proxy saw (X-Forwarded-For).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/base/error.h"

namespace util {

// The canonical text of an IP address given alone, with a port ("1.2.3.4:80") or in brackets
// ("[::1]", "[::1]:80"); IPv4-mapped IPv6 addresses become IPv4. Nothing for any other text.
std::optional<std::string> CanonicalAddress(std::string_view text);

// Parses a list of proxy addresses separated by commas or blanks into canonical texts; the error
// names the first entry that is no IP address.
tavro::Result<std::vector<std::string>> ParseAddressList(std::string_view list);

// The client of a request from `remoteAddr` (the peer, "ip:port") carrying the X-Forwarded-For
// header lines `forwardedFor`. Unless the peer is one of `trusted` (canonical texts), it is the
// peer. Otherwise the entries are walked from the right, past those that are trusted proxies
// themselves: the first other entry is the client (the left-most entry when all are trusted, the
// peer when there is none). An entry that is no IP address is taken as it stands, cut to 64 bytes
// and with bytes outside printable ASCII as "?".
std::string ClientAddress(std::string_view remoteAddr, const std::vector<std::string>& forwardedFor,
                          const std::vector<std::string>& trusted);

}  // namespace util
