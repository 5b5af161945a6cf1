#include "g/markdown_cache.h"

#include <list>
#include <mutex>
#include <unordered_map>

#include "g/markdown.h"

namespace g {

namespace {

// A few hundred articles of ordinary length fit; a single huge one is rendered each time.
constexpr std::size_t kBudgetBytes = 4 << 20;
constexpr std::size_t kLargestKept = kBudgetBytes / 16;

struct Entry {
  std::string source;
  std::string html;
  std::size_t bytes() const { return source.size() + html.size(); }
};

class Cache {
 public:
  bool Find(std::string_view source, std::string& out) {
    std::lock_guard lock(mu_);
    auto it = index_.find(source);
    if (it == index_.end()) return false;
    lru_.splice(lru_.begin(), lru_, it->second);  // most recent first
    out = it->second->html;
    return true;
  }

  void Keep(std::string_view source, const std::string& html) {
    if (source.size() + html.size() > kLargestKept) return;
    std::lock_guard lock(mu_);
    if (index_.count(source)) return;  // another thread rendered it meanwhile
    lru_.push_front(Entry{std::string(source), html});
    index_.emplace(lru_.front().source, lru_.begin());
    bytes_ += lru_.front().bytes();
    while (bytes_ > kBudgetBytes) {
      const Entry& old = lru_.back();
      bytes_ -= old.bytes();
      index_.erase(old.source);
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
  // Keys view the source strings inside lru_'s nodes, which never move.
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
  std::size_t bytes_ = 0;
};

Cache& Shared() {
  static Cache cache;
  return cache;
}

}  // namespace

std::string RenderMarkdownCached(std::string_view text) {
  std::string html;
  if (Shared().Find(text, html)) return html;
  html = RenderMarkdown(text);
  Shared().Keep(text, html);
  return html;
}

MarkdownCacheFigures MarkdownCacheStats() { return Shared().Stats(); }

}  // namespace g
