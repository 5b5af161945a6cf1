#include "g/markdown_cache.h"

#include <list>
#include <mutex>
#include <unordered_map>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "g/markdown.h"
#include "util/article_text.h"
#include "util/reading_time.h"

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

struct Entry {
  Key key;
  std::shared_ptr<const RenderedBody> body;
  std::size_t bytes() const {
    return sizeof(Entry) + body->html.size() + body->firstParagraph.size() + body->firstImage.size();
  }
};

class Cache {
 public:
  std::shared_ptr<const RenderedBody> Find(const Key& key) {
    std::lock_guard lock(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    lru_.splice(lru_.begin(), lru_, it->second);  // most recent first
    return it->second->body;
  }

  void Keep(const Key& key, std::shared_ptr<const RenderedBody> body) {
    Entry entry{key, std::move(body)};
    if (entry.bytes() > kLargestKept) return;
    std::lock_guard lock(mu_);
    if (index_.count(key)) return;  // another thread rendered it meanwhile
    lru_.push_front(std::move(entry));
    index_.emplace(key, lru_.begin());
    bytes_ += lru_.front().bytes();
    while (bytes_ > kBudgetBytes) {
      const Entry& old = lru_.back();
      bytes_ -= old.bytes();
      index_.erase(old.key);
      lru_.pop_back();
    }
  }

  MarkdownCacheFigures Stats() {
    std::lock_guard lock(mu_);
    return {lru_.size(), bytes_, kBudgetBytes};
  }

 private:
  std::mutex mu_;
  std::list<Entry> lru_;
  std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> index_;
  std::size_t bytes_ = 0;
};

Cache& Shared() {
  static Cache cache;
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
  auto body = Render(text);
  Shared().Keep(key, body);
  return body;
}

std::string RenderMarkdownCached(std::string_view text) { return RenderBodyCached(text)->html; }

MarkdownCacheFigures MarkdownCacheStats() { return Shared().Stats(); }

}  // namespace g
