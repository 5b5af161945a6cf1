#pragma once
// What feed entries need beyond the page: addresses that work outside the page, and ids that
// outlive the page's address.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace util::feed {

// `html` with the relative addresses of its href and src attributes resolved against `pageUrl`
// (an absolute http(s) address), so that a feed reader, which shows the content away from the
// page, still finds its images and links. Absolute addresses, unquoted attributes and
// addresses that do not parse are left as they are.
std::string AbsoluteLinks(std::string_view html, std::string_view pageUrl);

// The host name of an absolute address, in lower case and without its port; empty when
// `address` has none.
std::string HostOf(std::string_view address);

// The article's entry id, a tag URI (RFC 4151): tag:<authority>,<creation date>:article:<id>.
// It keeps when the article's address name changes, and when the blog's address does as long as
// the authority is kept.
std::string EntryId(std::string_view authority, std::chrono::sys_seconds created, int64_t articleId);

}  // namespace util::feed
