#pragma once
// Inside tavro only: a stackful coroutine of a loop. It runs one task at a time and is kept by its
// loop between tasks, stack and all, so starting a request's handler costs two context switches
// and no allocation.
#include <cstdint>
#include <memory>

namespace tavro::loop {

class FdWatch;
class Loop;
class Task;

class Coroutine {
 public:
  explicit Coroutine(Loop& loop);
  ~Coroutine();
  Coroutine(const Coroutine&) = delete;
  Coroutine& operator=(const Coroutine&) = delete;

  // The coroutine running on this thread, or null on a loop's own stack and on other threads.
  static Coroutine* Current();
  Loop& Owner() { return loop_; }

  // On the owner's thread: runs task until it first waits or ends.
  void Begin(Task& task);

  // Inside the coroutine: a new wait; only a Resume naming it ends the Suspend that follows.
  uint64_t NewWait() { return ++wait_; }
  // Inside the coroutine: gives the thread back to the loop until resumed.
  void Suspend();
  // On the owner's thread: resumes the coroutine if it still waits on `wait`, telling it `reason`.
  void Resume(uint64_t wait, int reason = 0);
  // Any thread: the same, from the owner's queue.
  void ResumeLater(uint64_t wait, int reason = 0);
  // Why the last Suspend ended (the reason given to Resume).
  int WakeReason() const { return reason_; }
  // The watch that waits of a client library go through on this coroutine (see UseFdWatch).
  FdWatch*& ClientWatch() { return clientWatch_; }

 private:
  struct Impl;
  void Body();
  void SwitchIn();
  void SwitchOut();

  Loop& loop_;
  std::unique_ptr<Impl> impl_;
  Task* task_ = nullptr;
  uint64_t wait_ = 0;
  int reason_ = 0;
  bool suspended_ = false;
  bool quit_ = false;
  FdWatch* clientWatch_ = nullptr;
};

}  // namespace tavro::loop
