#pragma once
// Helpers shared by the log tests: a fixed time zone, fixed instants and an output that records.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tavro/logs/logger.h"

namespace logs_test {

using Clock = std::chrono::system_clock;

// Runs with TZ set to a POSIX zone so local-time texts are predictable.
inline void SetZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

// The instant of a UTC civil time, with milliseconds and extra nanoseconds.
inline Clock::time_point Utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0,
                             long ns = 0) {
  using namespace std::chrono;
  return time_point_cast<Clock::duration>(sys_days{year{y} / month{mo} / day{d}} + hours{h} +
                                          minutes{mi} + seconds{s} + milliseconds{ms} +
                                          nanoseconds{ns});
}

struct Line {
  Clock::time_point when;
  std::string msg;
  int level;
};

// An output that keeps every message; can be told to fail. Writes, flushes and destroys of all
// instances are also recorded in order in Events(), which outlives the outputs.
class MemoryLogger : public tavro::logs::Logger {
 public:
  static std::vector<std::string>& Events() {
    static std::vector<std::string> events;
    return events;
  }
  static std::mutex& EventsMu() {
    static std::mutex mu;
    return mu;
  }
  static void ClearEvents() {
    std::lock_guard lk(EventsMu());
    Events().clear();
  }
  static std::vector<std::string> TakeEvents() {
    std::lock_guard lk(EventsMu());
    return std::move(Events());
  }
  static void Event(std::string e) {
    std::lock_guard lk(EventsMu());
    Events().push_back(std::move(e));
  }

  tavro::Error Init(std::string_view config) override {
    if (config == "fail") return tavro::Error("memory: refused");
    if (config == "slow") delay = std::chrono::milliseconds(1);
    return {};
  }
  tavro::Error WriteMsg(Clock::time_point when, std::string_view msg, int level) override {
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    Event("write:" + std::string(msg));
    std::lock_guard lk(mu);
    lines.push_back({when, std::string(msg), level});
    if (failWrites) return tavro::Error("memory: full");
    return {};
  }
  void Destroy() override {
    Event("destroy");
    std::lock_guard lk(mu);
    destroyed = true;
  }
  void Flush() override {
    Event("flush");
    std::lock_guard lk(mu);
    ++flushes;
  }
  std::vector<std::string> Messages() {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.msg);
    return out;
  }

  std::mutex mu;
  std::vector<Line> lines;
  bool failWrites = false;
  std::chrono::milliseconds delay{0};
  bool destroyed = false;
  int flushes = 0;
};

// Registers "memory" once per process.
inline void RegisterMemory() {
  static bool done = [] {
    tavro::logs::Register("memory", [] { return std::make_unique<MemoryLogger>(); });
    return true;
  }();
  (void)done;
}

}  // namespace logs_test
