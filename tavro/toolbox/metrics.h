#pragma once
// Request figures for the monitor's "/metrics" page: answered requests by route pattern, method
// and status with their handling times as a histogram, and the requests in progress.
//
// Counting is lock-free on the request path: every series is a block of atomic counters, and
// each thread keeps a small cache from series key to block, so only the first request of a
// series on a thread takes the registry's lock (and allocates).
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavro::toolbox {

// Upper bounds, in seconds, of the latency histogram's buckets; "+Inf" follows them.
inline constexpr std::array<double, 14> kLatencyBounds{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                       0.1,    0.25,  0.5,    1,     2.5,  5,     10};

// What one series has counted so far. Buckets are not cumulative: buckets[i] counts requests
// above bound i-1 up to bound i, the last one those above every bound.
struct RequestSeries {
  std::string Route;
  std::string Method;
  int Status = 0;
  std::array<uint64_t, kLatencyBounds.size() + 1> Buckets{};
  uint64_t SumNanos = 0;
  uint64_t Count() const;
};

class RequestMetrics {
 public:
  RequestMetrics();
  ~RequestMetrics();
  RequestMetrics(const RequestMetrics&) = delete;
  RequestMetrics& operator=(const RequestMetrics&) = delete;

  // Counts one answered request. Methods outside the standard ones count as "OTHER" and
  // statuses outside 100..599 as 0, so clients cannot grow the number of series.
  void Observe(std::string_view route, std::string_view method, int status, std::chrono::nanoseconds duration);
  // A request started or ended; the difference is the in-flight gauge.
  void Started() { inFlight_.fetch_add(1, std::memory_order_relaxed); }
  void Ended() { inFlight_.fetch_sub(1, std::memory_order_relaxed); }
  int64_t InFlight() const { return inFlight_.load(std::memory_order_relaxed); }

  // Every series, ordered by route, method and status; each read without stopping the counting.
  std::vector<RequestSeries> Snapshot() const;

 private:
  struct Block;
  Block* find(uint64_t hash, std::string_view route, std::string_view method, int status);

  const uint64_t id_;  // tells thread caches of different instances apart
  std::atomic<int64_t> inFlight_{0};
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Block>> blocks_;  // never shrinks: threads cache raw pointers
  std::unordered_multimap<uint64_t, Block*> byHash_;
};

// The figures of the process, fed by the dispatch while the monitor is on.
RequestMetrics& ProcessRequestMetrics();

// Figures about the process itself; -1 where the system would not tell.
struct ProcessFigures {
  int64_t ResidentBytes = -1;
  int64_t VirtualBytes = -1;
  int64_t OpenFiles = -1;
  int64_t MaxFiles = -1;
  double CPUSeconds = -1;
};
ProcessFigures ReadProcessFigures();

}  // namespace tavro::toolbox
