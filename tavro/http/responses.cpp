/*
 * Builds standard answers on a ResponseWriter: plain-text errors (NotFound goes through
 * ErrorResponse) and redirects, plus the path cleaning and HTML escaping that Redirect relies on.
 * Redirect resolves a relative target against the directory of the request path and cleans it with
 * CleanPath. It percent-escapes non-ASCII bytes into Location and, for GET, writes a link escaped
 * by HTMLEscape. Headers are set before WriteHeader in each answer, since they are sent with it.
 */
#include "tavro/http/responses.h"

#include <vector>

#include "tavro/http/status.h"

namespace tavro::http {

void ErrorResponse(ResponseWriter& w, std::string_view message, int code) {
  auto& h = w.Header();
  // A length set earlier for other content would not match this message body.
  h.Del("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(code);
  std::string body(message);
  body.push_back('\n');
  (void)w.Write(body);
}

void NotFound(ResponseWriter& w, Request&) { ErrorResponse(w, "404 page not found", 404); }

namespace {
// True when CleanPath would give the path back unchanged: no empty, "." or ".." segment and no
// trailing "/" (but "/" itself). Most request paths are, and need no segment list then.
bool AlreadyClean(std::string_view path) {
  if (path == "/") return true;
  // CleanPath returns early on an empty path, so front() has a byte; for "a/" or "/a//b" an empty
  // segment is found and the answer is false.
  size_t i = path.front() == '/' ? 1 : 0;
  for (;;) {
    size_t slash = path.find('/', i);
    std::string_view seg = path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    i = slash + 1;
  }
}
}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  if (AlreadyClean(path)) return std::string(path);
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The bound is <= so the segment after the last '/' is read too; a trailing '/' yields an empty
  // segment, which is skipped, so "/a/./b/../c/" gives "/a/c".
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(i, slash - i);
    i = slash + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // At the root of a rooted path ".." is dropped ("/.." gives "/"); an unrooted path keeps
      // leading ones ("a/../.." gives "..").
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(seg);
      }
      continue;
    }
    parts.push_back(seg);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out.push_back('/');
    out.append(parts[k]);
  }
  // A rooted path always has "/" here, so only an unrooted path that cancels out, such as "a/..",
  // becomes ".".
  return out.empty() ? "." : out;
}

std::string HTMLEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

namespace {
std::string HexEscapeNonASCII(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // Each byte of 0x80 or more becomes "%" and two uppercase hex digits (0xC3 gives "%C3");
    // ASCII, spaces included, passes unchanged.
    if (c >= 0x80) {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// True when url has a scheme ("http:") or an authority ("//host").
bool HasSchemeOrHost(std::string_view url) {
  // A scheme is a letter followed by letters, digits, '+', '-' or '.', then ':'. So "mailto:x" is
  // true, while "1a:x" and "a/b:c" stop at a non-scheme character and are false.
  if (url.substr(0, 2) == "//") return true;
  for (size_t i = 0; i < url.size(); ++i) {
    char c = url[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) continue;
    if (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) continue;
    return c == ':' && i > 0;
  }
  return false;
}
}  // namespace

void Redirect(ResponseWriter& w, Request& r, std::string_view target, int code) {
  std::string url(target);
  // Absolute URLs are left as given, apart from the non-ASCII escaping below.
  if (!HasSchemeOrHost(url)) {
    std::string oldpath = r.Path();
    if (oldpath.empty()) oldpath = "/";
    if (url.empty() || url.front() != '/') {
      // With request path "/dir/page", the target "other" becomes "/dir/other"; a path without '/'
      // gives npos + 1 == 0, an empty prefix.
      url = oldpath.substr(0, oldpath.rfind('/') + 1) + url;
    }
    std::string query;
    // The query is split off so that CleanPath does not rewrite slashes or dots inside it.
    if (size_t q = url.find('?'); q != std::string::npos) {
      query = url.substr(q);
      url.resize(q);
    }
    bool trailing = !url.empty() && url.back() == '/';
    url = CleanPath(url);
    // CleanPath never returns an empty string, so back() is valid; "/a/b/" comes back as "/a/b"
    // and gets its '/' again, while "/" is left as is.
    if (trailing && url.back() != '/') url.push_back('/');
    url += query;
  }
  auto& h = w.Header();
  // A type set by the handler also suppresses the HTML body below.
  bool hadCT = h.Has("Content-Type");
  h.Set("Location", HexEscapeNonASCII(url));
  if (!hadCT && (r.Method == "GET" || r.Method == "HEAD")) {
    h.Set("Content-Type", "text/html; charset=utf-8");
  }
  w.WriteHeader(code);
  // HEAD got the HTML type above but no body.
  if (!hadCT && r.Method == "GET") {
    std::string body = "<a href=\"" + HTMLEscape(url) + "\">" + std::string(StatusText(code)) + "</a>.\n\n";
    (void)w.Write(body);
  }
}

}  // namespace tavro::http
