/*
 * Builds the blog's absolute addresses: Base takes the configured blog address or one made from
 * the request's scheme and host, PathSegment percent-encodes a value for one path segment, and
 * Absolute resolves an address against that base.
 */
#include "util/site_url.h"

#include <cctype>

namespace util::site {

namespace {

bool IsDigits(std::string_view s) {
  if (s.empty() || s.size() > 5) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_'; }

bool ValidHost(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  std::string_view port;
  // A bracketed literal needs hex digits, ':' or '.' between the brackets, then nothing or a colon
  // and up to five digits.
  if (host.front() == '[') {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : host.substr(1, close - 1))
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    std::string_view rest = host.substr(close + 1);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    return IsDigits(rest.substr(1));
  }
  // The name runs to the first colon and the rest must be the port, so a second colon fails.
  std::size_t colon = host.find(':');
  std::string_view name = host.substr(0, colon);
  if (name.empty()) return false;
  for (char c : name)
    if (!IsNameChar(c)) return false;
  return colon == std::string_view::npos || IsDigits(host.substr(colon + 1));
}

bool StartsWithNoCase(std::string_view s, std::string_view lowerPrefix) {
  if (s.size() < lowerPrefix.size()) return false;
  for (std::size_t i = 0; i < lowerPrefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != lowerPrefix[i]) return false;
  return true;
}

}  // namespace

std::string Base(std::string_view blogUrl, std::string_view scheme, std::string_view host) {
  if (!blogUrl.empty()) {
    while (!blogUrl.empty() && blogUrl.back() == '/') blogUrl.remove_suffix(1);
    return std::string(blogUrl);
  }
  std::string out = scheme == "https" ? "https://" : "http://";
  // Any scheme but "https" gives http, and a host failing ValidHost becomes localhost.
  out.append(ValidHost(host) ? host : std::string_view("localhost"));
  return out;
}

std::string PathSegment(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    // Keeps letters, digits and the listed signs; any other byte, '/' included, becomes %XX in
    // upper-case hex, so a space gives %20.
    if (std::isalnum(c) || std::string_view("-._~!$&'()*+,;=:@").find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string Absolute(std::string_view base, std::string_view address) {
  if (StartsWithNoCase(address, "http://") || StartsWithNoCase(address, "https://")) return std::string(address);
  // A leading "//" would be scheme-relative; any address that is neither http(s) nor root-relative
  // gives an empty string.
  if (address.size() >= 1 && address[0] == '/' && (address.size() == 1 || address[1] != '/')) {
    std::string out(base);
    out.append(address);
    return out;
  }
  return {};
}

}  // namespace util::site
