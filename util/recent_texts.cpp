/*
 * Keeps entries in a list, most recent first, indexed by string views into the list's own keys,
 * which stay valid because list nodes never move.
 */
#include "util/recent_texts.h"

namespace util {

std::shared_ptr<const std::string> RecentTexts::Find(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  lru_.splice(lru_.begin(), lru_, it->second);
  return it->second->text;
}

void RecentTexts::Keep(std::string key, std::shared_ptr<const std::string> text) {
  if (!text || key.size() + text->size() > budget_ / 4) return;
  std::lock_guard lock(mu_);
  if (auto it = index_.find(key); it != index_.end()) dropLocked(it->second);
  lru_.push_front(Entry{std::move(key), std::move(text)});
  // The parameter key was moved from, so the index must view the stored key; dropping a replaced
  // entry first keeps emplace from keeping the old view.
  index_.emplace(lru_.front().key, lru_.begin());
  bytes_ += lru_.front().bytes();
  while (bytes_ > budget_) dropLocked(std::prev(lru_.end()));
}

void RecentTexts::dropLocked(std::list<Entry>::iterator it) {
  bytes_ -= it->bytes();
  index_.erase(it->key);
  lru_.erase(it);
}

std::size_t RecentTexts::Entries() {
  std::lock_guard lock(mu_);
  return lru_.size();
}

std::size_t RecentTexts::Bytes() {
  std::lock_guard lock(mu_);
  return bytes_;
}

}  // namespace util
