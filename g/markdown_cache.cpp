#include "g/markdown_cache.h"

#include <array>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>

#include <openssl/sha.h>

#include "g/markdown.h"

namespace g {

namespace {

// Several hundred articles of ordinary length fit; a single huge one is rendered each time.
constexpr std::size_t kBudgetBytes = 4 << 20;
constexpr std::size_t kLargestKept = kBudgetBytes / 16;

// Entries are found by a digest of their source rather than the source itself, which would
// double what the cache holds; SHA-256 makes two texts sharing an entry out of the question.
using Key = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

Key KeyOf(std::string_view source) {
  Key k;
  SHA256(reinterpret_cast<const unsigned char*>(source.data()), source.size(), k.data());
  return k;
}

struct KeyHash {
  std::size_t operator()(const Key& k) const {
    std::size_t h;
    std::memcpy(&h, k.data(), sizeof h);
    return h;
  }
};

struct Entry {
  Key key;
  std::string html;
  std::size_t bytes() const { return sizeof key + html.size(); }
};

class Cache {
 public:
  bool Find(const Key& key, std::string& out) {
    std::lock_guard lock(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    lru_.splice(lru_.begin(), lru_, it->second);  // most recent first
    out = it->second->html;
    return true;
  }

  void Keep(const Key& key, const std::string& html) {
    if (sizeof key + html.size() > kLargestKept) return;
    std::lock_guard lock(mu_);
    if (index_.count(key)) return;  // another thread rendered it meanwhile
    lru_.push_front(Entry{key, html});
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

}  // namespace

std::string RenderMarkdownCached(std::string_view text) {
  const Key key = KeyOf(text);
  std::string html;
  if (Shared().Find(key, html)) return html;
  html = RenderMarkdown(text);
  Shared().Keep(key, html);
  return html;
}

MarkdownCacheFigures MarkdownCacheStats() { return Shared().Stats(); }

}  // namespace g
