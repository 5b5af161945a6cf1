#include "models/db_health.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "tavro/logs/escape.h"
#include "tavro/logs/log.h"

namespace models::health {

namespace {

// Read without the lock on every successful read; changed only under it.
std::atomic<bool> failing{false};
std::mutex mu;
Clock::time_point recoveredBy{};      // start of the read that ended the last outage
Clock::time_point lastFailedStart{};  // the latest start of a failed read in this outage
Clock::time_point failingSince{};
int64_t failedReads = 0;

}  // namespace

bool Failing() { return failing.load(std::memory_order_acquire); }

void Answered(Clock::time_point start) {
  if (!failing.load(std::memory_order_acquire)) return;
  int64_t reads = 0;
  double seconds = 0;
  {
    std::lock_guard lk(mu);
    if (!failing.load(std::memory_order_relaxed) || start < lastFailedStart + kQuiet) return;
    failing.store(false, std::memory_order_release);
    recoveredBy = start;
    reads = failedReads;
    seconds = std::chrono::duration<double>(Clock::now() - failingSince).count();
  }
  tavro::logs::Info("database answering again after %d failed reads in %.1f s", reads, seconds);
}

void Failed(Clock::time_point start, const tavro::Error& err) {
  {
    std::lock_guard lk(mu);
    if (failing.load(std::memory_order_relaxed)) {
      ++failedReads;
      lastFailedStart = std::max(lastFailedStart, start);
      return;
    }
    if (start < recoveredBy) return;  // older than the recovery: no news
    failing.store(true, std::memory_order_release);
    lastFailedStart = start;
    failingSince = Clock::now();
    failedReads = 1;
  }
  // The reason may quote stored text: escaped so it cannot drive the operator's terminal.
  tavro::logs::Error("database failing; pages that read it answer 503 until it answers again:",
                     tavro::logs::EscapeControls(err.message()));
}

}  // namespace models::health
