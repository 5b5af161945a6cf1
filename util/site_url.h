#pragma once
// Absolute addresses of the blog's pages for feeds, sitemaps and link previews.
#include <string>
#include <string_view>

namespace util::site {

// The blog's address without a trailing slash: `blogUrl` (the blog_url setting) when it is set,
// else `scheme`://`host` of the request. Both request values are untrusted: a scheme other than
// http or https counts as http, and a host that is not a plain name, IPv4 or bracketed IPv6
// address with an optional port becomes "localhost".
std::string Base(std::string_view blogUrl, std::string_view scheme, std::string_view host);

// `path` percent-encoded as one path segment (RFC 3986 pchar kept as it is).
std::string PathSegment(std::string_view path);

// An address as seen from outside: kept when it is already http(s), joined to `base` when it
// starts with one '/'; empty for anything else (relative, other schemes).
std::string Absolute(std::string_view base, std::string_view address);

}  // namespace util::site
