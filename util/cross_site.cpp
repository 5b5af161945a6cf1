#include "util/cross_site.h"

#include <optional>
#include <string>

namespace util::site {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// "host[:port]" in lower case without the scheme's default port, so "http://a" and "a:80" meet.
std::string Authority(std::string_view authority, std::string_view scheme) {
  std::string out = Lower(authority);
  auto strip = [&](std::string_view suffix) {
    if (out.size() > suffix.size() && out.compare(out.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.resize(out.size() - suffix.size());
  };
  if (scheme == "http") strip(":80");
  if (scheme == "https") strip(":443");
  return out;
}

struct Origin {
  std::string scheme;     // lower case
  std::string authority;  // Authority() of it
};

// scheme://authority with nothing after it but, for an address, its path. Userinfo never
// appears in an origin and is refused.
std::optional<Origin> Parse(std::string_view text, bool pathAllowed) {
  std::size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  Origin o{Lower(text.substr(0, sep)), {}};
  std::string_view rest = text.substr(sep + 3);
  std::size_t end = rest.find_first_of("/?#");
  if (end != std::string_view::npos) {
    if (!pathAllowed) return std::nullopt;
    rest = rest.substr(0, end);
  }
  if (rest.empty() || rest.find('@') != std::string_view::npos) return std::nullopt;
  o.authority = Authority(rest, o.scheme);
  return o;
}

}  // namespace

bool IsCrossSite(std::string_view secFetchSite, std::string_view origin, std::string_view blogUrl,
                 std::string_view host) {
  if (!secFetchSite.empty()) return !(secFetchSite == "same-origin" || secFetchSite == "none");
  if (origin.empty()) return false;
  // "null": opaque origins (sandboxed frames, data: and file: documents) are never the blog.
  auto from = Parse(origin, false);
  if (!from) return true;
  if (!blogUrl.empty()) {
    if (auto own = Parse(blogUrl, true)) return from->scheme != own->scheme || from->authority != own->authority;
    // A blog_url without a scheme names the host only.
    std::string_view bare = blogUrl.substr(0, blogUrl.find_first_of("/?#"));
    return from->authority != Authority(bare, from->scheme);
  }
  return from->authority != Authority(host, from->scheme);
}

}  // namespace util::site
