/*
 * Counts answered requests into per-series blocks of atomic counters, and reads process figures
 * from /proc and getrusage. Observe normalises the method and status, hashes the series key, and
 * hands it to find. find resolves the key to a Block through the calling thread's cache first, and
 * only on a miss through the registry under mu_, creating the block there on first use. Snapshot
 * copies every block under the same lock and sorts the copies. Blocks are never freed, which is
 * what lets thread caches keep raw pointers to them.
 */
#include "tavro/toolbox/metrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <tuple>

namespace tavro::toolbox {

// One series' counters on a cache line of their own, so threads counting other series do not
// slow each other down.
struct alignas(64) RequestMetrics::Block {
  Block(std::string_view r, std::string_view m, int s) : route(r), method(m), status(s) {}
  const std::string route;
  const std::string method;
  const int status;
  // One slot per bound plus the +Inf slot; bucketOf gives the index into it.
  std::array<std::atomic<uint64_t>, kLatencyBounds.size() + 1> buckets{};
  std::atomic<uint64_t> sumNanos{0};
};

namespace {

// Observe maps any method not in this list to "OTHER", so at most ten method values can form
// series.
constexpr std::array<std::string_view, 9> kMethods{"GET",    "HEAD",    "POST",    "PUT",  "DELETE",
                                                   "PATCH", "OPTIONS", "CONNECT", "TRACE"};

std::string_view knownMethod(std::string_view method) {
  for (std::string_view m : kMethods) {
    if (m == method) return m;
  }
  return "OTHER";
}

// Equal hashes of different keys are told apart in find by comparing the fields, so a collision
// only costs a longer scan.
uint64_t seriesHash(std::string_view route, std::string_view method, int status) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  auto mix = [&](std::string_view s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    h = (h ^ 0xff) * 1099511628211ull;  // separator: ("ab","c") differs from ("a","bc")
  };
  mix(route);
  mix(method);
  // The status is mixed in last as one whole integer, not byte by byte.
  return (h ^ static_cast<uint64_t>(status)) * 1099511628211ull;
}

// Returns the index of the first bound not below d, so a value equal to a bound falls in that
// bound's bucket. For example, exactly 1 ms is 1,000,000 ns, which matches bounds[1] and gives
// index 1; 20 s is above all 14 bounds and gives index 14, the +Inf slot.
size_t bucketOf(std::chrono::nanoseconds d) {
  static const auto bounds = [] {
    std::array<int64_t, kLatencyBounds.size()> ns{};
    // Rounding to the nearest nanosecond keeps products like 0.0005 * 1e9 from landing just under
    // 500000 and being truncated.
    for (size_t i = 0; i < ns.size(); ++i) ns[i] = static_cast<int64_t>(kLatencyBounds[i] * 1e9 + 0.5);
    return ns;
  }();
  return static_cast<size_t>(std::lower_bound(bounds.begin(), bounds.end(), d.count()) - bounds.begin());
}

// Ids start at 1 and never repeat, so the zero owner of a fresh thread cache matches no instance.
std::atomic<uint64_t> nextInstanceId{1};

// The series a thread has used, for the instance `owner`.
struct ThreadCache {
  static constexpr size_t kMaxEntries = 256;  // beyond this, lookups go to the shared table
  struct Entry {
    uint64_t hash;
    void* block;
  };
  // The id_ of the instance whose blocks the entries point into.
  uint64_t owner = 0;
  std::vector<Entry> entries;
};
thread_local ThreadCache threadCache;

}  // namespace

uint64_t RequestSeries::Count() const {
  uint64_t n = 0;
  for (uint64_t b : Buckets) n += b;
  return n;
}

RequestMetrics::RequestMetrics() : id_(nextInstanceId.fetch_add(1)) {}
RequestMetrics::~RequestMetrics() = default;

RequestMetrics::Block* RequestMetrics::find(uint64_t hash, std::string_view route, std::string_view method,
                                            int status) {
  auto matches = [&](const Block* b) { return b->status == status && b->method == method && b->route == route; };
  ThreadCache& cache = threadCache;
  // A thread that switches instance drops its whole cache, so a thread alternating between two
  // instances refills it each time.
  if (cache.owner != id_) {
    cache.owner = id_;
    cache.entries.clear();
  }
  for (const auto& e : cache.entries) {
    if (e.hash == hash && matches(static_cast<Block*>(e.block))) return static_cast<Block*>(e.block);
  }
  Block* block = nullptr;
  {
    std::lock_guard lock(mu_);
    // Several blocks may share a hash, so the loop scans all of them for the exact key.
    for (auto [it, end] = byHash_.equal_range(hash); it != end; ++it) {
      if (matches(it->second)) {
        block = it->second;
        break;
      }
    }
    // The block is created under mu_, so two threads racing on a new series end up with one block.
    if (!block) {
      blocks_.push_back(std::make_unique<Block>(route, method, status));
      block = blocks_.back().get();
      byHash_.emplace(hash, block);
    }
  }
  // Once the cache is full it keeps its entries, and any later new series is looked up under the
  // lock on every request.
  if (cache.entries.size() < ThreadCache::kMaxEntries) cache.entries.push_back({hash, block});
  return block;
}

void RequestMetrics::Observe(std::string_view route, std::string_view method, int status,
                             std::chrono::nanoseconds duration) {
  // Normalised before hashing, so the hash, the lookup and the stored block all use the same
  // method text.
  method = knownMethod(method);
  if (status < 100 || status > 599) status = 0;
  // Clamped so the cast to uint64_t below never turns a negative count into a huge sum.
  if (duration.count() < 0) duration = std::chrono::nanoseconds(0);
  Block* b = find(seriesHash(route, method, status), route, method, status);
  // Relaxed ordering is enough: each counter is independent and only needs its own increments
  // kept.
  b->buckets[bucketOf(duration)].fetch_add(1, std::memory_order_relaxed);
  b->sumNanos.fetch_add(static_cast<uint64_t>(duration.count()), std::memory_order_relaxed);
}

// mu_ guards only blocks_ and byHash_. The counters are read with relaxed loads while other
// threads keep adding, so one series' buckets and sum may come from slightly different moments.
std::vector<RequestSeries> RequestMetrics::Snapshot() const {
  std::vector<RequestSeries> out;
  {
    std::lock_guard lock(mu_);
    out.reserve(blocks_.size());
    for (const auto& b : blocks_) {
      RequestSeries s;
      s.Route = b->route;
      s.Method = b->method;
      s.Status = b->status;
      for (size_t i = 0; i < s.Buckets.size(); ++i) s.Buckets[i] = b->buckets[i].load(std::memory_order_relaxed);
      s.SumNanos = b->sumNanos.load(std::memory_order_relaxed);
      out.push_back(std::move(s));
    }
  }
  // Sorting runs on the copies after the lock is released.
  std::sort(out.begin(), out.end(), [](const RequestSeries& a, const RequestSeries& b) {
    return std::tie(a.Route, a.Method, a.Status) < std::tie(b.Route, b.Method, b.Status);
  });
  return out;
}

RequestMetrics& ProcessRequestMetrics() {
  // Never destroyed: request threads may still finish while the process exits.
  static auto* metrics = new RequestMetrics();
  return *metrics;
}

ProcessFigures ReadProcessFigures() {
  ProcessFigures f;
  // statm reports sizes in pages; multiplying by this converts them to bytes.
  const long page = ::sysconf(_SC_PAGESIZE);
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    long long size = 0, resident = 0;
    // The fields stay -1 when the file cannot be parsed. For example, 1000 resident pages of 4096
    // bytes give 4,096,000 bytes.
    if (std::fscanf(statm, "%lld %lld", &size, &resident) == 2 && page > 0) {
      f.VirtualBytes = size * page;
      f.ResidentBytes = resident * page;
    }
    std::fclose(statm);
  }
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    int64_t n = 0;
    while (const dirent* e = ::readdir(dir)) {
      // Skips "." and ".."; every other entry is one open descriptor.
      if (e->d_name[0] != '.') ++n;
    }
    ::closedir(dir);
    f.OpenFiles = n - 1;  // the listing's own descriptor
  }
  // An unlimited limit leaves MaxFiles at -1.
  if (rlimit lim{}; ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
    f.MaxFiles = static_cast<int64_t>(lim.rlim_cur);
  }
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) == 0) {
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    // User plus system time, with the microseconds turned into fractions of a second.
    f.CPUSeconds = secs(usage.ru_utime) + secs(usage.ru_stime);
  }
  return f;
}

}  // namespace tavro::toolbox
