#pragma once
// Whether a request was sent by a page of another site, from the marks its browser puts on it.
#include <string_view>

namespace util::site {

// A present Sec-Fetch-Site decides: "same-origin" and "none" (typed or bookmarked) pass, any
// other value ("cross-site", "same-site", unknown ones) is cross-site. Without it a present
// Origin must name the blog: the scheme, host and port of `blogUrl` when that is set (a proxy in
// front may rewrite Host), else `host`, the request's Host header, under any scheme. "null" and
// anything that is not scheme://host[:port] are cross-site. Neither header (a client that is not
// a browser, or a browser too old to send them): not cross-site. Empty values count as absent.
bool IsCrossSite(std::string_view secFetchSite, std::string_view origin, std::string_view blogUrl,
                 std::string_view host);

}  // namespace util::site
