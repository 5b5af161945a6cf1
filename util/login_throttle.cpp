/*
 * Keeps addresses in a list ordered by most recent failure, each with its failure times. A map
 * indexes the list, and its string_view keys point into the entries' own strings. One mutex guards
 * both. Failed moves an address to the front or adds it there, evicting from the back when full.
 * RetryAfter and Failed prune expired times first, and Succeeded drops the address.
 */
#include "util/login_throttle.h"

#include <algorithm>

namespace util {

using std::chrono::steady_clock;

LoginThrottle::LoginThrottle(Limits limits, Clock clock) : limits_(limits), clock_(std::move(clock)) {}

bool LoginThrottle::pruneLocked(List::iterator it, steady_clock::time_point now) {
  auto& f = it->failures;
  // Times are oldest first, so the first one still in the window ends the prefix to erase.
  f.erase(f.begin(), std::find_if(f.begin(), f.end(), [&](auto t) { return now - t < limits_.window; }));
  if (!f.empty()) return true;
  // The map key is erased before the list entry, because the key views that entry's string.
  byAddress_.erase(it->address);
  entries_.erase(it);
  return false;
}

std::chrono::seconds LoginThrottle::RetryAfter(std::string_view address) {
  const auto now = clock_();
  std::lock_guard lock(mu_);
  auto found = byAddress_.find(address);
  // When pruning removed the entry, `found` is no longer valid, so the short-circuit returns
  // before it is used.
  if (found == byAddress_.end() || !pruneLocked(found->second, now)) return std::chrono::seconds(0);
  const auto& f = found->second->failures;
  if (f.size() < limits_.maxFailures) return std::chrono::seconds(0);
  const auto wait = f.front() + limits_.window - now;
  // Example: 10 failures, a 15-minute window and the oldest failure 14m30s ago give a wait of 30s.
  // The wait is rounded up and never less than 1s.
  return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(wait));
}

bool LoginThrottle::Failed(std::string_view address) {
  // A zero limit turns counting off.
  if (limits_.maxFailures == 0 || limits_.maxAddresses == 0) return false;
  const auto now = clock_();
  std::lock_guard lock(mu_);
  auto found = byAddress_.find(address);
  if (found != byAddress_.end() && pruneLocked(found->second, now)) {
    // splice moves the entry to the front without invalidating iterators, so the map's iterator
    // stays valid.
    entries_.splice(entries_.begin(), entries_, found->second);
  } else {
    if (entries_.size() >= limits_.maxAddresses) {
      // The least recently failed address is evicted, its key first.
      byAddress_.erase(entries_.back().address);
      entries_.pop_back();
    }
    entries_.push_front(Entry{std::string(address), {}});
    byAddress_.emplace(entries_.front().address, entries_.begin());
  }
  auto& f = entries_.front().failures;
  // Dropping the oldest time keeps at most maxFailures times per address.
  if (f.size() >= limits_.maxFailures) f.erase(f.begin());
  f.push_back(now);
  // True from the maxFailures-th failure within the window on, e.g. the 10th with the defaults.
  return f.size() >= limits_.maxFailures;
}

void LoginThrottle::Succeeded(std::string_view address) {
  std::lock_guard lock(mu_);
  auto found = byAddress_.find(address);
  if (found == byAddress_.end()) return;
  auto it = found->second;
  byAddress_.erase(found);
  entries_.erase(it);
}

size_t LoginThrottle::Addresses() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace util
