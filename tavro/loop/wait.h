#pragma once
// Waits that suspend the calling request's coroutine on its event loop instead of blocking the
// loop's thread. Called outside a coroutine (start-up, tools, background threads) they block the
// calling thread as usual, so the same code serves both.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tavro::loop {

class Coroutine;
class Loop;

// True while the caller runs inside a request coroutine.
bool InCoroutine();

enum class Ready { Read, Write };

// Waits until fd is ready for `what`, or `timeout` passes (negative: no limit); false on time-out.
bool WaitFd(int fd, Ready what, std::chrono::milliseconds timeout);

// A descriptor waited on again and again (a database connection's socket). It stays registered
// with the loop that last waited on it, so the next wait on that loop changes nothing in the
// reactor; a wait on another loop moves it there. Never closes the descriptor.
class FdWatch {
 public:
  FdWatch();
  ~FdWatch();
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;
  // Waits like WaitFd on fd; call Forget before fd is closed.
  bool Wait(int fd, Ready what, std::chrono::milliseconds timeout);
  // Drops the registration (before the descriptor is closed).
  void Forget();
  // The loop it is registered with (null when none), to hand it preferably to that loop's waits.
  const void* Home() const;

 private:
  friend class Loop;
  struct Impl;
  Impl* impl_;
};

// Makes `watch` the one WaitThroughCurrentWatch uses on the calling coroutine (or thread) while
// the guard lives: for a client library whose wait hook is told the descriptor and nothing else.
class UseFdWatch {
 public:
  explicit UseFdWatch(FdWatch& watch);
  ~UseFdWatch();
  UseFdWatch(const UseFdWatch&) = delete;
  UseFdWatch& operator=(const UseFdWatch&) = delete;

 private:
  FdWatch** slot_;
  FdWatch* previous_;
};

// Waits like WaitFd, through the watch made current by UseFdWatch when there is one.
bool WaitThroughCurrentWatch(int fd, Ready what, std::chrono::milliseconds timeout);

// The loop of the calling coroutine, comparable with FdWatch::Home; null outside a coroutine.
const void* CurrentLoop();

// Sleeps without holding a loop.
void SleepFor(std::chrono::milliseconds d);

// Runs fn on the small pool of threads where blocking is allowed (file writes) and waits for it;
// outside a coroutine fn runs on the calling thread. Exceptions of fn reach the caller.
void RunBlocking(const std::function<void()>& fn);

// For a loop's event-driven code outside any coroutine: runs job on the same pool, then `then`
// on the calling loop through its queue. Outside a loop both run here at once. job must not
// throw; whatever then needs must stay alive until it runs.
void RunBlockingThen(std::function<void()> job, std::function<void()> then);

// A wake-up for one waiting party, a coroutine or a thread, under a mutex of the caller's.
class Signal {
 public:
  // Waits until Notify or `deadline`; `lock` is released while waiting and held again after.
  // False when the deadline passed without Notify.
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline);
  // Wakes the waiter (now or when it starts waiting); call with the waiter's mutex held.
  void Notify();
  bool Notified() const { return notified_; }

 private:
  std::condition_variable cv_;
  Coroutine* coroutine_ = nullptr;  // the waiting coroutine, when it is one
  uint64_t waitId_ = 0;
  bool notified_ = false;
};

}  // namespace tavro::loop
