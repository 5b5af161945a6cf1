// Which requests the monitor answers. It has no login and runs profiling commands and tasks, so
// a web page must not reach it: not through a name of the attacker's that resolves to this
// machine (DNS rebinding, caught by the Host check) and not from a page of another site in the
// operator's browser (caught by the browser's Sec-Fetch-Site and Origin marks).
#include <arpa/inet.h>

#include <cctype>
#include <optional>

#include "tavro/admin_internal.h"
#include "tavro/config.h"
#include "tavro/http/responses.h"

namespace tavro::admin {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool AllDigits(std::string_view s) {
  if (s.empty() || s.size() > 5) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// An IP literal in its canonical text, a name lower-cased without a final dot; nothing for a
// text that is neither.
std::optional<std::string> Canonical(std::string_view host, bool bracketed) {
  std::string text(host);
  char buf[INET6_ADDRSTRLEN];
  if (bracketed) {
    in6_addr a6;
    if (::inet_pton(AF_INET6, text.c_str(), &a6) != 1) return std::nullopt;
    return std::string(::inet_ntop(AF_INET6, &a6, buf, sizeof buf));
  }
  in_addr a4;
  if (::inet_pton(AF_INET, text.c_str(), &a4) == 1) return std::string(::inet_ntop(AF_INET, &a4, buf, sizeof buf));
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '-' && c != '.' && c != '_') return std::nullopt;
  }
  return Lower(text);
}

// The host of "host[:port]" or "[v6][:port]" in canonical form; nothing when malformed.
std::optional<std::string> HostOf(std::string_view hostport) {
  if (hostport.starts_with('[')) {
    const size_t close = hostport.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = hostport.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && AllDigits(rest.substr(1)))) return std::nullopt;
    return Canonical(hostport.substr(1, close - 1), true);
  }
  const size_t colon = hostport.find(':');
  if (colon != std::string_view::npos) {
    if (!AllDigits(hostport.substr(colon + 1))) return std::nullopt;  // also a second colon
    hostport = hostport.substr(0, colon);
  }
  return Canonical(hostport, false);
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr a4;
  if (::inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6;
  if (::inet_pton(AF_INET6, host.c_str(), &a6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127;
}

// A name the operator gave: AdminAddr's host or an entry of AdminHosts (a port is ignored, an
// IPv6 address may come without brackets).
std::optional<std::string> SettingHost(std::string_view text) {
  if (auto h = HostOf(text)) return h;
  return Canonical(text, true);
}

bool Listed(const std::string& host, const Listen& l) {
  if (!l.AdminAddr.empty()) {
    if (auto own = SettingHost(l.AdminAddr); own && *own == host) return true;
  }
  std::string_view names = l.AdminHosts;
  while (!names.empty()) {
    const size_t end = names.find_first_of(", \t");
    std::string_view name = names.substr(0, end);
    names = end == std::string_view::npos ? std::string_view() : names.substr(end + 1);
    if (name.empty()) continue;
    if (auto h = SettingHost(name); h && *h == host) return true;
  }
  return false;
}

bool AllowedHost(std::string_view hostport, const Listen& l) {
  auto host = HostOf(hostport);
  return host && (IsLoopback(*host) || Listed(*host, l));
}

// An Origin header of one of the monitor's own names ("null" and anything else are foreign).
bool AllowedOrigin(std::string_view origin, const Listen& l) {
  const std::string lower = Lower(origin);
  std::string_view rest = lower;
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else {
    return false;
  }
  return rest.find('/') == std::string_view::npos && AllowedHost(rest, l);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool Admitted(http::ResponseWriter& w, const http::Request& r) {
  const Listen& l = BConfig.Listen;
  if (!AllowedHost(r.Host, l)) {
    http::ErrorResponse(w,
                        "421 Misdirected Request: the monitor answers only to loopback names and addresses, "
                        "the host of AdminAddr and the names listed in AdminHosts",
                        421);
    return false;
  }
  // A browser marks where a request comes from; only the monitor's own pages and what the
  // operator types or bookmarks pass.
  for (const std::string& site : r.Header.Values("Sec-Fetch-Site")) {
    const std::string_view mark = Trim(site);
    if (mark != "same-origin" && mark != "none") {
      http::ErrorResponse(w, "403 Forbidden: the monitor does not answer requests from other sites", 403);
      return false;
    }
  }
  for (const std::string& origin : r.Header.Values("Origin")) {
    if (!AllowedOrigin(Trim(origin), l)) {
      http::ErrorResponse(w, "403 Forbidden: the monitor does not answer requests from other sites", 403);
      return false;
    }
  }
  return true;
}

}  // namespace tavro::admin
