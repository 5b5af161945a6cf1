#pragma once
// A few recently made texts (rendered documents) by an exact key, kept within a byte budget.
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace util {

// Least recently used entries are dropped first once the texts pass `budgetBytes`; a text larger
// than a quarter of the budget is not kept. Safe to use from several threads.
class RecentTexts {
 public:
  explicit RecentTexts(std::size_t budgetBytes) : budget_(budgetBytes) {}

  // The text kept under `key`, or null.
  std::shared_ptr<const std::string> Find(std::string_view key);
  // Keeps `text` under `key` (replacing what was there).
  void Keep(std::string key, std::shared_ptr<const std::string> text);
  // Texts and bytes (keys included) kept now.
  std::size_t Entries();
  std::size_t Bytes();

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const std::string> text;
    std::size_t bytes() const { return key.size() + text->size(); }
  };
  void dropLocked(std::list<Entry>::iterator it);

  const std::size_t budget_;
  std::mutex mu_;
  std::list<Entry> lru_;  // most recent first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;  // views into lru_'s keys
  std::size_t bytes_ = 0;
};

}  // namespace util
