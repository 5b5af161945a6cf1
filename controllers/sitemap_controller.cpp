/*
 * Answers the sitemap and robots.txt by writing text directly, with no template. Addresses gathers
 * the home page, each catalog and each published article together with its last change. Sitemap
 * then writes them as one URL set, or, when there are more than kMaxUrls, as an index of numbered
 * pages, each served by ?page=n with its own kMaxUrls slice.
 */
#include "controllers/sitemap_controller.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "controllers/site_address.h"
#include "controllers/unavailable.h"
#include "models/feed/feed.h"
#include "util/site_url.h"
#include "util/sitemap_xml.h"

namespace controllers {

namespace {

using Seconds = std::chrono::sys_seconds;
using util::sitemap::kMaxUrls;

Seconds Updated(const models::Blog& b) {
  // This is the later of creation and last content edit. Created is floored to whole seconds so
  // both compare as sys_seconds. For example, created at 10:00:00.7 and edited earlier gives
  // 10:00:00.
  return std::max(std::chrono::floor<std::chrono::seconds>(b.Created), Seconds(std::chrono::seconds(b.BlogContentLastUpdate)));
}

void Later(std::optional<Seconds>& slot, Seconds t) {
  // An empty slot takes the first time it is given; after that only a newer time replaces it.
  if (!slot || *slot < t) slot = t;
}

// Home first, then the catalogs in display order, then the articles newest first. A catalog's
// and the home page's last change is that of their newest article. A failed read is returned.
tavro::Result<std::vector<util::sitemap::Url>> Addresses(const std::string& base) {
  auto catalogs = models::feed::CatalogIdents();
  if (!catalogs) return catalogs.error();
  auto articles = models::feed::Published();
  if (!articles) return articles.error();

  std::map<int64_t, std::optional<Seconds>> catalogChange;
  std::optional<Seconds> homeChange;
  for (const models::Blog& b : *articles) {
    // operator[] creates a catalog's slot on its first article, so a catalog without published
    // articles stays out of the map and gets no lastmod below.
    Later(catalogChange[b.CatalogId], Updated(b));
    Later(homeChange, Updated(b));
  }
  std::vector<util::sitemap::Url> urls;
  urls.reserve(1 + catalogs->size() + articles->size());
  urls.push_back({base + "/", homeChange});
  for (const models::Catalog& c : *catalogs) {
    auto it = catalogChange.find(c.Id);
    urls.push_back({base + "/catalog/" + util::site::PathSegment(c.Ident),
                    it == catalogChange.end() ? std::nullopt : it->second});
  }
  for (const models::Blog& b : *articles)
    urls.push_back({base + "/article/" + util::site::PathSegment(b.Ident), Updated(b)});
  return urls;
}

}  // namespace

void SitemapController::Sitemap() {
  EnableRender = false;
  const std::string base = SiteBase(*Ctx);
  std::string pageText = GetString("page");
  std::vector<util::sitemap::Url> urls = Found(*this, Addresses(base));
  // The division rounds up: kMaxUrls addresses give 1 page and kMaxUrls+1 give 2.
  std::size_t pages = (urls.size() + kMaxUrls - 1) / kMaxUrls;

  std::string body;
  // Any ?page value takes the paged branch, even when all addresses fit on one page.
  if (pageText.empty() && pages <= 1) {
    body = util::sitemap::WriteUrlSet(urls);
  } else if (pageText.empty()) {
    std::vector<util::sitemap::Url> parts;
    for (std::size_t n = 1; n <= pages; ++n) {
      std::optional<Seconds> newest;
      // Each index entry's lastmod is the newest one in its slice. A slice with no dates gets
      // none.
      for (std::size_t i = (n - 1) * kMaxUrls; i < std::min(urls.size(), n * kMaxUrls); ++i)
        if (urls[i].lastmod) Later(newest, *urls[i].lastmod);
      parts.push_back({base + "/sitemap.xml?page=" + std::to_string(n), newest});
    }
    body = util::sitemap::WriteIndex(parts);
  } else {
    auto page = GetInt("page");
    // The page is checked to lie in 1..pages, so first below stays under urls.size() and the
    // subtraction cannot wrap.
    if (page.err || page.value < 1 || static_cast<std::size_t>(page.value) > pages) Abort("404");
    std::size_t first = (static_cast<std::size_t>(page.value) - 1) * kMaxUrls;
    // The last page holds only what remains, urls.size() minus first.
    std::size_t count = std::min(kMaxUrls, urls.size() - first);
    body = util::sitemap::WriteUrlSet(std::span<const util::sitemap::Url>(urls).subspan(first, count));
  }
  Ctx->Output.Header("Content-Type", "application/xml; charset=utf-8");
  // A failed write means the crawler went away; there is no one left to tell.
  (void)Ctx->Output.Body(body);
}

void SitemapController::Robots() {
  // The body is written by hand, so the template render step is switched off.
  EnableRender = false;
  Ctx->Output.Header("Content-Type", "text/plain; charset=utf-8");
  (void)Ctx->Output.Body("User-agent: *\nDisallow: /me\n\nSitemap: " + SiteBase(*Ctx) + "/sitemap.xml\n");
}

}  // namespace controllers
