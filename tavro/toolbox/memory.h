#pragma once
// The allocator's and the profiler's side of the monitor: memory figures, heap samples and CPU
// profiles. They come from gperftools when the build links it (not under the sanitizers).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tavro/base/error.h"

namespace tavro::toolbox {

struct MemoryFigures {
  uint64_t InUse = 0;       // bytes handed out and not freed
  uint64_t FromSystem = 0;  // bytes the allocator holds from the system
  // Bytes allocated since counting started; absent when the allocator cannot count them.
  std::optional<uint64_t> TotalAllocated;
  std::chrono::steady_clock::duration SinceStart{};  // time since counting started
};

// Caps what the allocator's per-thread caches keep together (freed memory held for reuse, which
// counts as resident); does nothing without gperftools.
void LimitThreadCaches(uint64_t bytes);

// Starts counting allocated bytes (once; later calls do nothing).
void StartAllocationCounting();
MemoryFigures ReadMemoryFigures();

// Whether this build can record CPU profiles and heap profiles.
bool CPUProfilesAvailable();
bool HeapProfilesAvailable();
// Why a profile kind is missing, for the pages.
inline constexpr const char* kNoGperftools =
    "not available in this build: the profiler and allocator library (gperftools) is not linked "
    "(sanitizer builds bring their own allocator)";

// The allocator's own readable statistics; empty without gperftools.
std::string AllocatorStats();
// Whether the allocator samples allocation sites (TCMALLOC_SAMPLE_PARAMETER above 0 at start).
bool HeapSamplingOn();
// The current heap profile in the profile viewer's text format: the full profile when the heap
// profiler runs, else the allocator's sampled one. An error without gperftools.
Result<std::string> HeapProfileText();

// Records a CPU profile into `file` for `duration`. Errors: the file cannot be created (the
// system's reason), another recording is running, or no profiler in this build.
Error RecordCPUProfile(const std::string& file, std::chrono::milliseconds duration);

}  // namespace tavro::toolbox
