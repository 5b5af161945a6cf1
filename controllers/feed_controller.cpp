#include "controllers/feed_controller.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "controllers/site_address.h"
#include "controllers/unavailable.h"
#include "g/g.h"
#include "g/markdown_cache.h"
#include "models/catalog/catalog.h"
#include "models/feed/feed.h"
#include "models/tag/tag.h"
#include "tavro/http/http_time.h"
#include "util/article_text.h"
#include "util/conditional.h"
#include "util/feed_links.h"
#include "util/feed_xml.h"
#include "util/recent.h"
#include "util/site_url.h"

namespace controllers {

namespace {

constexpr int64_t kEntries = 20;

using Seconds = std::chrono::sys_seconds;

Seconds Created(const models::Blog& b) { return std::chrono::floor<std::chrono::seconds>(b.Created); }
Seconds Updated(const models::Blog& b) { return std::max(Created(b), Seconds(std::chrono::seconds(b.BlogContentLastUpdate))); }

// 64-bit FNV-1a over everything the document is made of, short of the bodies themselves: a
// body change moves BlogContentLastUpdate, and views are left out because they change on
// every read without changing the feed. The bytes themselves are kept too, as the exact key
// of the rendered document (the address part may come from a request's Host: a 64-bit hash
// of it is no key anyone could be kept from aiming at).
class Fingerprint {
 public:
  void Add(std::string_view s) {
    for (unsigned char c : s) mix(c);
    mix(0xFF);  // separator, so ("ab","c") and ("a","bc") differ
    const auto size = static_cast<int64_t>(s.size());
    bytes_.append(reinterpret_cast<const char*>(&size), sizeof size).append(s);
  }
  void Add(int64_t v) { Add(std::string_view(reinterpret_cast<const char*>(&v), sizeof v)); }
  std::string ETag() const { return fmt::format("W/\"{:016x}\"", h_); }
  const std::string& Bytes() const { return bytes_; }

 private:
  void mix(unsigned char c) {
    h_ ^= c;
    h_ *= 0x100000001b3ULL;
  }
  uint64_t h_ = 0xcbf29ce484222325ULL;
  std::string bytes_;
};

// Feeds made lately, by their fingerprint and the digests of their bodies: a feed reader that
// polls, or many, get the same document without rendering twenty articles each time.
util::Recent<std::string, std::string>& MadeFeeds() {
  constexpr std::size_t kBudget = 2 << 20;
  static util::Recent<std::string, std::string> feeds(
      kBudget, kBudget / 4, [](const std::string& key, const std::string& text) { return key.size() + text.size(); });
  return feeds;
}

// The exact key of a document: its fingerprint, then a 128-bit digest of each body in order
// (the bodies are the administrator's own texts, as in the rendered-article cache).
std::string DocumentKey(const Fingerprint& print, const std::vector<models::Blog>& newest,
                        const std::map<int64_t, std::string>& bodies) {
  std::string key = print.Bytes();
  for (const models::Blog& b : newest) {
    auto body = bodies.find(b.BlogContentId);
    const std::string_view text = body == bodies.end() ? std::string_view() : std::string_view(body->second);
    const XXH128_hash_t d = XXH3_128bits(text.data(), text.size());
    key.append(reinterpret_cast<const char*>(&d), sizeof d);
  }
  return key;
}

}  // namespace

void FeedController::Atom() { serve(Format::Atom, Scope{}, Found(*this, models::feed::Newest(0, kEntries))); }

void FeedController::Rss() { serve(Format::Rss, Scope{}, Found(*this, models::feed::Newest(0, kEntries))); }

void FeedController::CatalogAtom() {
  auto catalog = Found(*this, models::catalog::FindByIdentInDB(GetString(":ident")));
  if (!catalog) Abort("404");
  Scope scope{"catalog", catalog->Ident, catalog->Name, catalog->Resume, "/catalog/" + util::site::PathSegment(catalog->Ident)};
  serve(Format::Atom, scope, Found(*this, models::feed::Newest(catalog->Id, kEntries)));
}

void FeedController::TagAtom() {
  auto tag = Found(*this, models::tag::Find(GetString(":splat")));
  if (tag.count == 0) Abort("404");
  Scope scope{"tag", tag.name, tag.name, {}, "/tag/" + util::site::PathSegment(tag.name)};
  serve(Format::Atom, scope, Found(*this, models::feed::NewestTagged(tag.name, kEntries)));
}

void FeedController::serve(Format format, const Scope& scope, const std::vector<models::Blog>& newest) {
  EnableRender = false;

  const std::string base = SiteBase(*Ctx);
  Fingerprint print;
  print.Add(format == Format::Atom ? "atom" : "rss");
  print.Add(base);
  print.Add(g::BlogTitle);
  print.Add(g::BlogResume);
  print.Add(g::RootName);
  print.Add(g::FeedIdAuthority);
  print.Add(scope.kind);
  print.Add(scope.key);
  print.Add(scope.name);
  print.Add(scope.resume);
  Seconds lastModified{};
  for (const models::Blog& b : newest) {
    print.Add(b.Id);
    print.Add(b.Ident);
    print.Add(b.Title);
    print.Add(b.BlogContentId);
    print.Add(b.BlogContentLastUpdate);
    print.Add(Created(b).time_since_epoch().count());
    lastModified = std::max(lastModified, Updated(b));
  }
  const std::string etag = print.ETag();
  Ctx->Output.Header("ETag", etag);
  if (lastModified.time_since_epoch().count() > 0)
    Ctx->Output.Header("Last-Modified", tavro::http::FormatHTTPTime(lastModified));
  Ctx->Output.Header("Cache-Control", "no-cache");
  if (util::conditional::NotModified(Ctx->Input.Header("If-None-Match"), Ctx->Input.Header("If-Modified-Since"), etag,
                                     lastModified)) {
    Ctx->ResponseWriter.WriteHeader(304);
    return;
  }

  std::vector<int64_t> contentIds;
  contentIds.reserve(newest.size());
  for (const models::Blog& b : newest)
    if (b.BlogContentId > 0) contentIds.push_back(b.BlogContentId);
  auto bodies = models::feed::Bodies(contentIds);
  if (!bodies) {
    // The validators describe a document that is not coming: a cache must not keep them.
    for (const char* name : {"ETag", "Last-Modified", "Cache-Control"}) Ctx->ResponseWriter.Header().Del(name);
    Unavailable(*this);
  }

  const char* type = format == Format::Atom ? "application/atom+xml; charset=utf-8" : "application/rss+xml; charset=utf-8";
  std::string key = DocumentKey(print, newest, *bodies);
  if (auto made = MadeFeeds().Find(key)) {
    Ctx->Output.Header("Content-Type", type);
    (void)Ctx->Output.Body(*made);
    return;
  }

  util::feed::Feed feed;
  const bool whole = scope.kind.empty();
  feed.title = whole ? g::BlogTitle : scope.name + " · " + g::BlogTitle;
  feed.subtitle = whole ? g::BlogResume : scope.resume;
  feed.siteUrl = base + scope.path;
  feed.selfUrl = whole ? base + (format == Format::Atom ? "/feed.xml" : "/rss.xml") : feed.siteUrl + "/feed.xml";
  const std::string authority = g::FeedIdAuthority.empty() ? util::feed::HostOf(base) : g::FeedIdAuthority;
  feed.author = g::RootName;
  feed.updated = lastModified;
  feed.entries.reserve(newest.size());
  for (const models::Blog& b : newest) {
    auto body = bodies->find(b.BlogContentId);
    std::string document = g::RenderMarkdownCached(body == bodies->end() ? std::string_view() : std::string_view(body->second));
    std::string_view html = util::article::BodyOf(document);
    util::feed::Entry& e = feed.entries.emplace_back();
    e.title = b.Title;
    e.url = base + "/article/" + util::site::PathSegment(b.Ident);
    e.id = util::feed::EntryId(authority, Created(b), b.Id);
    e.summary = util::article::PlainText(util::article::FirstParagraph(html));
    e.contentHtml = util::feed::AbsoluteLinks(html, e.url);
    e.published = Created(b);
    e.updated = Updated(b);
  }

  auto document = std::make_shared<const std::string>(format == Format::Atom ? util::feed::WriteAtom(feed)
                                                                              : util::feed::WriteRss(feed));
  MadeFeeds().Keep(key, document);
  // A failed write means the reader went away; there is no one left to tell.
  Ctx->Output.Header("Content-Type", type);
  (void)Ctx->Output.Body(*document);
}

}  // namespace controllers
