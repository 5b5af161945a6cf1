#pragma once
// Sitemap documents: a list of page addresses, or an index of sitemaps when there are more
// addresses than one sitemap may hold.
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace util::sitemap {

// The most addresses one sitemap document may list.
inline constexpr std::size_t kMaxUrls = 50000;

struct Url {
  std::string loc;  // absolute address
  std::optional<std::chrono::sys_seconds> lastmod;
};

// A <urlset> of these addresses (at most kMaxUrls; the caller splits).
std::string WriteUrlSet(std::span<const Url> urls);
// A <sitemapindex> naming these sitemaps.
std::string WriteIndex(std::span<const Url> sitemaps);

}  // namespace util::sitemap
