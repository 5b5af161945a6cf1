#include "g/markdown_cache.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "g/markdown.h"
#include "util/article_text.h"
#include "util/reading_time.h"
#include "util/recent.h"

namespace g {

namespace {

// Several hundred articles of ordinary length fit; a single huge one is rendered each time.
constexpr std::size_t kBudgetBytes = 4 << 20;
constexpr std::size_t kLargestKept = kBudgetBytes / 16;

// Entries are found by a 128-bit digest of their source rather than the source itself, which
// would double what the cache holds. The texts are the administrator's own articles, so no one
// can aim at a collision, and by chance one is out of the question at 128 bits; XXH3 reads a
// page's body in a few thousand instructions, where SHA-256 took a fifth of the article page.
struct Key {
  XXH128_hash_t digest;
  std::size_t size;
  bool operator==(const Key& o) const { return XXH128_isEqual(digest, o.digest) && size == o.size; }
};

Key KeyOf(std::string_view source) { return {XXH3_128bits(source.data(), source.size()), source.size()}; }

struct KeyHash {
  std::size_t operator()(const Key& k) const { return static_cast<std::size_t>(k.digest.low64); }
};

using Cache = util::Recent<Key, RenderedBody, KeyHash>;

Cache& Shared() {
  static Cache cache(kBudgetBytes, kLargestKept, [](const Key& key, const RenderedBody& body) {
    return sizeof key + sizeof body + body.html.size() + body.firstParagraph.size() + body.firstImage.size();
  });
  return cache;
}

std::shared_ptr<const RenderedBody> Render(std::string_view text) {
  auto body = std::make_shared<RenderedBody>();
  body->html = RenderMarkdown(text);
  body->readingMinutes = util::ReadingMinutes(text);
  const std::string_view inner = util::article::BodyOf(body->html);
  body->firstParagraph = util::article::PlainText(util::article::FirstParagraph(inner));
  body->firstImage = util::article::FirstImage(inner);
  // Kept for long: without the room the renderer's appends left (up to as much again).
  body->html.shrink_to_fit();
  body->firstParagraph.shrink_to_fit();
  return body;
}

}  // namespace

std::shared_ptr<const RenderedBody> RenderBodyCached(std::string_view text) {
  const Key key = KeyOf(text);
  if (auto kept = Shared().Find(key)) return kept;
  std::shared_ptr<const RenderedBody> body = Render(text);
  Shared().Keep(key, body);
  return body;
}

std::string RenderMarkdownCached(std::string_view text) { return RenderBodyCached(text)->html; }

MarkdownCacheFigures MarkdownCacheStats() { return {Shared().Entries(), Shared().Bytes(), Shared().BudgetBytes()}; }

}  // namespace g
