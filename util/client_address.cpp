/*
 * Turns address text from a socket peer or a forwarding header into one canonical text form, and
 * picks the client address of a request from them. `CanonicalAddress` takes bare IPv4 or IPv6,
 * bracketed IPv6 with an optional port, or IPv4 with a port, and re-renders it through
 * `inet_ntop`, so IPv4-mapped IPv6 comes out as dotted IPv4. `ParseAddressList` reads a configured
 * list into that same form. `ClientAddress` matches peer and hops against the trusted list by
 * exact string equality, so its entries match only in that canonical form.
 */
#include "util/client_address.h"

#include <arpa/inet.h>

#include <algorithm>

namespace util {

namespace {

// Only spaces and tabs are removed; other white space makes the text fail to parse.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::string> Parse(const std::string& text) {
  char buf[INET6_ADDRSTRLEN];
  in_addr a4;
  if (::inet_pton(AF_INET, text.c_str(), &a4) == 1) return std::string(::inet_ntop(AF_INET, &a4, buf, sizeof buf));
  in6_addr a6;
  if (::inet_pton(AF_INET6, text.c_str(), &a6) != 1) return std::nullopt;
  if (IN6_IS_ADDR_V4MAPPED(&a6)) {
    // The last four bytes of a mapped address are the IPv4 address, already in network byte order
    // as `s_addr` expects.
    std::copy(a6.s6_addr + 12, a6.s6_addr + 16, reinterpret_cast<unsigned char*>(&a4.s_addr));
    return std::string(::inet_ntop(AF_INET, &a4, buf, sizeof buf));
  }
  return std::string(::inet_ntop(AF_INET6, &a6, buf, sizeof buf));
}

// The text with bytes outside printable ASCII as "?", so that it can go into a log line.
std::string Printable(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Where `char` is signed, bytes of 0x80 and above are negative and fall under the first test;
    // they become "?" either way.
    if (c < 0x20 || c > 0x7e) c = '?';
  }
  return out;
}

bool Contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::optional<std::string> CanonicalAddress(std::string_view text) {
  text = Trim(text);
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(close + 1);
    // After the bracket only nothing or ':' followed by at least one digit is accepted:
    // "[::1]:8080" gives "::1", while "[::1]:" and "[::1]x" give nothing.
    if (!rest.empty() && (rest.size() < 2 || rest.front() != ':' ||
                          !std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; })))
      return std::nullopt;
    const std::string_view inner = text.substr(1, close - 1);
    if (inner.find(':') == std::string_view::npos) return std::nullopt;  // brackets hold IPv6 only
    return Parse(std::string(inner));
  }
  // A plain parse comes first so that bare IPv6, which has many colons, is not mistaken for host
  // and port.
  if (auto plain = Parse(std::string(text))) return plain;
  // IPv4 with a port.
  const size_t colon = text.find(':');
  // Exactly one colon is allowed here; text with more colons already failed as IPv6 and is
  // rejected.
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view port = text.substr(colon + 1);
  if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  auto host = Parse(std::string(text.substr(0, colon)));
  if (!host || host->find(':') != std::string::npos) return std::nullopt;
  return host;
}

tavro::Result<std::vector<std::string>> ParseAddressList(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    const size_t end = list.find_first_of(", \t");
    const std::string_view entry = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (entry.empty()) continue;
    auto address = CanonicalAddress(entry);
    if (!address) return tavro::Error("\"" + std::string(entry) + "\" is not an IP address");
    out.push_back(std::move(*address));
  }
  return out;
}

std::string ClientAddress(std::string_view remoteAddr, const std::vector<std::string>& forwardedFor,
                          const std::vector<std::string>& trusted) {
  // A peer that does not parse is kept as given, so it can only match a trusted entry written the
  // same way.
  std::string peer = CanonicalAddress(remoteAddr).value_or(std::string(remoteAddr));
  if (trusted.empty() || !Contains(trusted, peer)) return peer;
  // Every entry of every header line, in order.
  std::vector<std::string_view> hops;
  for (const std::string& line : forwardedFor) {
    std::string_view rest = line;
    for (;;) {
      const size_t comma = rest.find(',');
      if (std::string_view hop = Trim(rest.substr(0, comma)); !hop.empty()) hops.push_back(hop);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  std::string client = peer;
  for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
    auto address = CanonicalAddress(*hop);
    // A hop that does not parse ends the walk and is returned as its first 64 bytes with
    // unprintable bytes replaced.
    client = address ? *address : Printable(hop->substr(0, 64));
    if (!address || !Contains(trusted, *address)) break;
  }
  return client;
}

}  // namespace util
