#pragma once
// A gate a handler waits at without holding its event loop (the way handlers wait on anything),
// opened from the test's own thread.
#include <chrono>
#include <mutex>

#include "tavro/loop/wait.h"

class LoopGate {
 public:
  // Waits until Open, at most a minute.
  void Wait() {
    std::unique_lock lock(mu_);
    signal_.WaitUntil(lock, std::chrono::steady_clock::now() + std::chrono::minutes(1));
  }
  void Open() {
    std::lock_guard lock(mu_);
    signal_.Notify();
  }

 private:
  std::mutex mu_;
  tavro::loop::Signal signal_;
};
