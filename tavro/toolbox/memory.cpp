/*
 * Reports memory figures and handles profiling, built in one of two ways. With gperftools it reads
 * allocator properties, counts allocated bytes through a new-hook, and records CPU and heap
 * profiles. Without gperftools, figures come from glibc's mallinfo2 and profile requests return
 * errors. StartAllocationCounting must run before ReadMemoryFigures fills SinceStart or
 * TotalAllocated.
 */
#include "tavro/toolbox/memory.h"

#include "tavro/base/sprintf.h"
#include "tavro/loop/wait.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#ifndef TAVRO_HAVE_GPERFTOOLS
#define TAVRO_HAVE_GPERFTOOLS 0
#endif

#if TAVRO_HAVE_GPERFTOOLS
#include <gperftools/heap-profiler.h>
#include <gperftools/malloc_extension.h>
#include <gperftools/malloc_hook.h>
#include <gperftools/profiler.h>
#endif

namespace tavro::toolbox {

namespace {

std::once_flag counting;
std::atomic<int64_t> countingSince{0};  // steady clock ticks; 0 until counting starts

#if TAVRO_HAVE_GPERFTOOLS
// Allocated bytes, spread over cache lines so that threads rarely share one.
struct alignas(64) Shard {
  std::atomic<uint64_t> bytes{0};
};
std::array<Shard, 16> shards;
std::atomic<unsigned> nextShard{0};

void onNew(const void*, size_t size) {
  // Each thread picks a shard once, round-robin, on its first allocation; e.g. the 17th thread to
  // allocate shares shard 0 with the first.
  thread_local unsigned mine = nextShard.fetch_add(1, std::memory_order_relaxed) % shards.size();
  shards[mine].bytes.fetch_add(size, std::memory_order_relaxed);
}

size_t property(const char* name) {
  size_t v = 0;
  MallocExtension::instance()->GetNumericProperty(name, &v);
  return v;
}
#endif

}  // namespace

void LimitThreadCaches(uint64_t bytes) {
#if TAVRO_HAVE_GPERFTOOLS
  MallocExtension::instance()->SetNumericProperty("tcmalloc.max_total_thread_cache_bytes", bytes);
#else
  (void)bytes;
#endif
}

void StartAllocationCounting() {
  // call_once makes repeated calls harmless: the start time is set and the hook added only once.
  std::call_once(counting, [] {
    countingSince = std::chrono::steady_clock::now().time_since_epoch().count();
#if TAVRO_HAVE_GPERFTOOLS
    MallocHook::AddNewHook(&onNew);
#endif
  });
}

MemoryFigures ReadMemoryFigures() {
  MemoryFigures m;
  // Zero means counting has not started, so SinceStart is left unset.
  if (int64_t since = countingSince.load()) {
    m.SinceStart = std::chrono::steady_clock::now().time_since_epoch() - std::chrono::steady_clock::duration(since);
  }
#if TAVRO_HAVE_GPERFTOOLS
  m.InUse = property("generic.current_allocated_bytes");
  m.FromSystem = property("generic.heap_size");
  // TotalAllocated covers only allocations made after the hook was added.
  if (countingSince.load() != 0) {
    uint64_t total = 0;
    for (const Shard& s : shards) total += s.bytes.load(std::memory_order_relaxed);
    m.TotalAllocated = total;
  }
#else
  struct mallinfo2 mi = ::mallinfo2();
  // uordblks counts arena bytes in use and hblkhd counts mmap-ed blocks, which arena excludes.
  m.InUse = mi.uordblks + mi.hblkhd;
  m.FromSystem = mi.arena + mi.hblkhd;
#endif
  return m;
}

bool CPUProfilesAvailable() { return TAVRO_HAVE_GPERFTOOLS != 0; }
bool HeapProfilesAvailable() { return TAVRO_HAVE_GPERFTOOLS != 0; }

bool HeapSamplingOn() {
  const char* v = std::getenv("TCMALLOC_SAMPLE_PARAMETER");
  // Sampling counts as on only for a positive number; e.g. "524288" is on, while "0" or "abc" is
  // off.
  return HeapProfilesAvailable() && v && std::atoll(v) > 0;
}

std::string AllocatorStats() {
#if TAVRO_HAVE_GPERFTOOLS
  // A fixed 64 KiB buffer; strlen then cuts the string at the first NUL.
  std::string buf(64 * 1024, '\0');
  MallocExtension::instance()->GetStats(buf.data(), static_cast<int>(buf.size()));
  buf.resize(std::strlen(buf.c_str()));
  return buf;
#else
  return {};
#endif
}

Result<std::string> HeapProfileText() {
#if TAVRO_HAVE_GPERFTOOLS
  // Returns the full profile while the heap profiler runs, and the allocator's sampled heap
  // otherwise.
  if (IsHeapProfilerRunning()) {
    char* text = GetHeapProfile();
    std::string out = text ? text : "";
    // GetHeapProfile's text belongs to the caller, so it is freed here once copied.
    std::free(text);
    return out;
  }
  std::string out;
  MallocExtension::instance()->GetHeapSample(&out);
  return out;
#else
  return Error(Sprintf("heap profiles are %s", kNoGperftools));
#endif
}

Error RecordCPUProfile(const std::string& file, std::chrono::milliseconds duration) {
#if TAVRO_HAVE_GPERFTOOLS
  // A flag, not a mutex: the recording waits in a coroutine, and another request on the same loop
  // thread must see it taken rather than lock it a second time from that thread.
  static std::atomic<bool> recording{false};
  if (recording.exchange(true)) return Error("another CPU profile is being recorded");
  struct Done {
    // Clears the flag on every return path, including the early errors below.
    ~Done() { recording.store(false); }
  } done;
  // Opening the file first makes a bad path report its errno instead of the profiler's bare
  // refusal.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Error(Sprintf("open %s: %s", file, std::strerror(errno)));
  ::close(fd);
  if (!ProfilerStart(file.c_str())) return Error("the profiler refused to start (is CPUPROFILE set?)");
  loop::SleepFor(duration);  // holds no loop while the profile records
  ProfilerStop();
  return {};
#else
  (void)file;
  (void)duration;
  return Error(Sprintf("CPU profiles are %s", kNoGperftools));
#endif
}

}  // namespace tavro::toolbox
