#pragma once
// Failed logins counted per client address over a sliding window, so that password guessing
// from one address is slowed to a few tries per window. Memory is bounded by a fixed number of
// addresses. Safe for concurrent use.
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace util {

struct LoginLimits {
  size_t maxFailures = 10;  // failures within the window before the wait
  std::chrono::seconds window{std::chrono::minutes(15)};
  size_t maxAddresses = 10000;  // beyond, the least recently failed address is forgotten
};

class LoginThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Limits = LoginLimits;

  explicit LoginThrottle(Limits limits = {}, Clock clock = std::chrono::steady_clock::now);

  // How long the address must wait before its next try: until the oldest of its last
  // maxFailures failures leaves the window (whole seconds, rounded up), or 0 when it may try now.
  std::chrono::seconds RetryAfter(std::string_view address);
  // Counts a failed login; true when it makes the address wait.
  bool Failed(std::string_view address);
  // Forgets the address's failures.
  void Succeeded(std::string_view address);
  // Addresses with failures kept.
  size_t Addresses() const;

 private:
  struct Entry {
    std::string address;
    std::vector<std::chrono::steady_clock::time_point> failures;  // oldest first, at most maxFailures
  };
  using List = std::list<Entry>;  // most recently failed first

  // Drops the failures that left the window; the entry goes when none is left.
  bool pruneLocked(List::iterator it, std::chrono::steady_clock::time_point now);

  const Limits limits_;
  const Clock clock_;
  mutable std::mutex mu_;
  List entries_;
  std::unordered_map<std::string_view, List::iterator> byAddress_;  // keys view entries' addresses
};

}  // namespace util
