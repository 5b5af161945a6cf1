#pragma once
// Recently used values by key, within a byte budget: the caches of rendered articles and made feeds.
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace util {

// Least recently used entries are dropped first once the entries' sizes (`size(key, value)`) pass
// `budgetBytes`; an entry larger than `largestBytes` is not kept. Values are shared, so a value
// found stays valid after it is dropped. Safe to use from several threads.
template <class Key, class T, class Hash = std::hash<Key>>
class Recent {
 public:
  using Size = std::function<std::size_t(const Key&, const T&)>;
  Recent(std::size_t budgetBytes, std::size_t largestBytes, Size size)
      : budget_(budgetBytes), largest_(largestBytes), size_(std::move(size)) {}

  // The value kept under `key`, or null.
  std::shared_ptr<const T> Find(const Key& key) {
    std::lock_guard lock(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    lru_.splice(lru_.begin(), lru_, it->second);  // most recent first
    return it->second->value;
  }

  // Keeps `value` under `key`, replacing what was there.
  void Keep(const Key& key, std::shared_ptr<const T> value) {
    if (!value) return;
    const std::size_t bytes = size_(key, *value);
    if (bytes > largest_) return;
    std::lock_guard lock(mu_);
    if (auto it = index_.find(key); it != index_.end()) dropLocked(it->second);
    lru_.push_front(Entry{key, std::move(value), bytes});
    index_.emplace(key, lru_.begin());
    bytes_ += bytes;
    while (bytes_ > budget_) dropLocked(std::prev(lru_.end()));
  }

  std::size_t Entries() {
    std::lock_guard lock(mu_);
    return lru_.size();
  }
  std::size_t Bytes() {
    std::lock_guard lock(mu_);
    return bytes_;
  }
  std::size_t BudgetBytes() const { return budget_; }

 private:
  struct Entry {
    Key key;
    std::shared_ptr<const T> value;
    std::size_t bytes;
  };
  using Iter = typename std::list<Entry>::iterator;
  void dropLocked(Iter it) {
    bytes_ -= it->bytes;
    index_.erase(it->key);
    lru_.erase(it);
  }

  const std::size_t budget_, largest_;
  const Size size_;
  std::mutex mu_;
  std::list<Entry> lru_;
  std::unordered_map<Key, Iter, Hash> index_;
  std::size_t bytes_ = 0;
};

}  // namespace util
