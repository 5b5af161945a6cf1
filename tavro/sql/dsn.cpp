/*
 * Turns a connection string into a Dsn by splitting it at the last '/', then reading credentials,
 * then the network and address, then the parameters. ParseAddress and ParseParam fill Dsn fields
 * in place and report the first problem as an "invalid DSN" error. PercentDecode and ParseDuration
 * turn raw parameter text into values. Only after every parameter is read does a missing zone get
 * resolved from loc_name.
 */
#include "tavro/sql/dsn.h"

#include <charconv>
#include <date/tz.h>
#include <fmt/format.h>

namespace tavro::sql {
namespace {

Error invalid(std::string_view what) { return Error(fmt::format("invalid DSN: {}", what)); }

// Decodes %XX escapes and '+' as in a query string; false on a broken escape.
bool PercentDecode(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Two hex digits must follow the '%': "a%4" (size 3, i=1) fails because 3 >= 3, while "a%41"
      // decodes to "aA".
      if (i + 2 >= in.size()) return false;
      unsigned v = 0;
      auto r = std::from_chars(in.data() + i + 1, in.data() + i + 3, v, 16);
      // The end-pointer check rejects a half-hex escape such as "%4G", where from_chars stops
      // after one digit.
      if (r.ec != std::errc() || r.ptr != in.data() + i + 3) return false;
      out += static_cast<char>(v);
      i += 2;
    } else {
      out += c;
    }
  }
  return true;
}

// "10s", "1.5s", "500ms", "2m", "1h", "100us": the forms operators write in connection strings.
bool ParseDuration(std::string_view s, std::chrono::milliseconds& out) {
  double n = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), n);
  // The unit is whatever follows the number, so "1.5s" gives n=1.5 and unit "s"; negative numbers
  // are refused.
  if (r.ec != std::errc() || n < 0) return false;
  std::string_view unit(r.ptr, s.data() + s.size() - r.ptr);
  double ms;
  if (unit == "ms") ms = n;
  else if (unit == "s") ms = n * 1000;
  else if (unit == "m") ms = n * 60000;
  else if (unit == "h") ms = n * 3600000;
  else if (unit == "us" || unit == "µs") ms = n / 1000;
  else if (unit.empty() && n == 0) ms = 0;
  else return false;
  // Truncates toward zero, so "1.5ms" becomes 1 ms and "500us" becomes 0 ms, which turns that
  // timeout off.
  out = std::chrono::milliseconds(static_cast<long long>(ms));
  return true;
}

Error ParseAddress(Dsn& d, std::string_view addr) {
  if (d.net == "unix") {
    if (addr.empty()) return invalid("unix network needs a socket path");
    d.socket = std::string(addr);
    return {};
  }
  if (d.net != "tcp") return invalid(fmt::format("unknown network `{}` (want tcp or unix)", d.net));
  // An empty tcp address keeps the default host and port.
  if (addr.empty()) return {};
  std::string_view host = addr, port;
  if (addr.front() == '[') {  // [::1]:3306
    auto close = addr.find(']');
    if (close == std::string_view::npos) return invalid(fmt::format("bad address `{}`", addr));
    host = addr.substr(1, close - 1);
    std::string_view rest = addr.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return invalid(fmt::format("bad address `{}`", addr));
      port = rest.substr(1);
    }
  } else if (auto colon = addr.rfind(':'); colon != std::string_view::npos) {
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
  }
  if (host.empty()) return invalid(fmt::format("missing host in address `{}`", addr));
  d.host = std::string(host);
  // A trailing colon with no digits, as in "db:", still reaches the port check and fails, since
  // from_chars on an empty range errors.
  if (!port.empty() || addr.back() == ':') {
    unsigned p = 0;
    auto r = std::from_chars(port.data(), port.data() + port.size(), p);
    if (r.ec != std::errc() || r.ptr != port.data() + port.size() || p == 0 || p > 65535)
      return invalid(fmt::format("bad port `{}` in address `{}`", port, addr));
    d.port = p;
  }
  return {};
}

Error ParseParam(Dsn& d, std::string_view key, std::string_view raw) {
  std::string value;
  if (!PercentDecode(raw, value)) return invalid(fmt::format("bad escape in value of `{}`", key));
  if (key == "charset") {
    if (value.empty()) return invalid("empty charset");
    d.charset = value;
  } else if (key == "loc") {
    // "Local" takes the process's current zone.
    if (value == "Local") {
      d.loc = date::current_zone();
      d.loc_name = "Local";
      return {};
    }
    try {
      d.loc = date::locate_zone(value);
      d.loc_name = value;
    } catch (const std::exception&) {
      return invalid(fmt::format("unknown time zone `{}`", value));
    }
  } else if (key == "timeout" || key == "readTimeout" || key == "writeTimeout") {
    std::chrono::milliseconds ms{};
    if (!ParseDuration(value, ms)) return invalid(fmt::format("bad duration `{}` for `{}`", value, key));
    (key == "timeout" ? d.timeout : key == "readTimeout" ? d.read_timeout : d.write_timeout) = ms;
  } else if (key == "parseTime") {
    // Temporal columns always come back as text; only the matching setting is accepted.
    if (value != "false" && value != "0") return invalid("parseTime=true is not supported");
  } else {
    return invalid(fmt::format("unknown parameter `{}`", key));
  }
  return {};
}

}  // namespace

Result<Dsn> ParseDsn(std::string_view s) {
  Dsn d;
  // Credentials are written unescaped and may hold any character, '/' and '?' included, while the
  // parameters escape theirs ("Asia%2FChongqing"): the database part starts at the last '/'.
  auto slash = s.rfind('/');
  if (slash == std::string_view::npos) return invalid("missing the slash separating the database name");
  std::string_view head = s.substr(0, slash);
  std::string_view tail = s.substr(slash + 1);

  // Splitting at the last '@' lets the password hold '@'; the user ends at the first ':', so the
  // password may contain ':'.
  if (auto at = head.rfind('@'); at != std::string_view::npos) {
    std::string_view cred = head.substr(0, at);
    head = head.substr(at + 1);
    auto colon = cred.find(':');
    d.user = std::string(cred.substr(0, colon));
    if (colon != std::string_view::npos) d.password = std::string(cred.substr(colon + 1));
  }
  // With no network part, net stays "tcp" and the host and port keep their defaults.
  if (!head.empty()) {
    auto open = head.find('(');
    std::string_view addr;
    if (open == std::string_view::npos) {
      d.net = std::string(head);
    } else {
      // A missing ')' at the end usually means the string was split at a '/' inside a parameter
      // value, which is checked for first to give a clearer error.
      if (head.back() != ')') {
        // "loc=Asia/Chongqing": a raw '/' in a parameter value moved the database part.
        if (head.find(")/", open) != std::string_view::npos)
          return invalid("a '/' in a parameter value must be written as %2F");
        return invalid("network address not terminated (missing closing brace)");
      }
      d.net = std::string(head.substr(0, open));
      // The address is the text between the parentheses, without them.
      addr = head.substr(open + 1, head.size() - open - 2);
    }
    if (auto e = ParseAddress(d, addr)) return e;
  }

  std::string_view params;
  if (auto q = tail.find('?'); q != std::string_view::npos) {
    params = tail.substr(q + 1);
    tail = tail.substr(0, q);
  }
  d.db = std::string(tail);  // as written, like the credentials
  while (!params.empty()) {
    auto amp = params.find('&');
    std::string_view kv = params.substr(0, amp);
    params = amp == std::string_view::npos ? std::string_view() : params.substr(amp + 1);
    // Empty pieces are skipped, so "a=1&&b=2" and a trailing '&' are accepted.
    if (kv.empty()) continue;
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) return invalid(fmt::format("invalid parameter `{}` (want name=value)", kv));
    if (auto e = ParseParam(d, kv.substr(0, eq), kv.substr(eq + 1))) return e;
  }
  // Without a loc parameter, the zone named by loc_name's default is looked up once here.
  if (!d.loc) d.loc = date::locate_zone(d.loc_name);
  return d;
}

}  // namespace tavro::sql
