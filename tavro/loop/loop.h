#pragma once
// Inside tavro only (it includes Boost.Asio): the event loops. Each loop is one thread with its own
// io_context; the connections it is given live and die on it, and their handlers run on it as
// coroutines, so nothing on a request's path crosses threads or takes a shared scheduler's lock.
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <string>
#include <thread>
#include <vector>

namespace tavro::loop {

class Coroutine;

// Work that runs as a coroutine on a loop, such as one request's handler.
class Task {
 public:
  virtual void Run() = 0;

 protected:
  ~Task() = default;
};

// Something a loop does at a deadline unless told otherwise first (a coroutine's wait that
// outlived its time, a connection's time limit). It lives with its owner and is linked into the
// loop while it is set.
struct TimedWait {
  // Run on the loop's thread once the deadline passed; the wait is no longer set then.
  void (*expire)(TimedWait&) = nullptr;
  std::chrono::steady_clock::time_point deadline;
  TimedWait* prev = nullptr;
  TimedWait* next = nullptr;
  bool linked = false;
};

class Loop {
 public:
  explicit Loop(size_t index);
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  boost::asio::io_context& Io() { return io_; }
  size_t Index() const { return index_; }
  // Runs task in a coroutine of this loop, starting at once; call on the loop's thread.
  void Spawn(Task& task);
  // The loop whose thread is calling, or null.
  static Loop* Current();

  // Starts the loop's thread; Release lets it end once no work is pending; Join waits for that.
  void Start();
  void Release();
  void Join();
  // Coroutines running a task now (for statistics).
  size_t Busy() const { return busy_.load(std::memory_order_relaxed); }

  // On the loop's thread: runs w.expire once w.deadline passes, unless Untime(w) came first.
  // One timer serves all of a loop's deadlines, so a wait that ends in time (nearly all of them)
  // costs no timer of its own. Time on a set wait moves its deadline.
  void Time(TimedWait& w);
  void Untime(TimedWait& w);

 private:
  friend class Coroutine;
  friend class FdWatch;
  void Idle(Coroutine* c);  // a coroutine finished its task
  // Descriptors registered with this loop's reactor lose their registration before it goes.
  void DropWatches();
  void Sweep();
  void ArmSweep(std::chrono::steady_clock::time_point at);

  size_t index_;
  boost::asio::io_context io_{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::thread thread_;
  // Every coroutine made, kept for the loop's life: late wake-ups may still name one.
  std::vector<std::unique_ptr<Coroutine>> all_;
  std::vector<Coroutine*> idle_;
  std::atomic<size_t> busy_{0};
  std::mutex watchMu_;
  std::unordered_set<void*> watches_;  // FdWatch::Impl registered here
  TimedWait* timed_ = nullptr;  // waits with a deadline, newest first
  std::optional<boost::asio::steady_timer> sweep_;
  std::chrono::steady_clock::time_point sweepAt_ = std::chrono::steady_clock::time_point::max();
  bool releasing_ = false;  // on the loop's thread: no new work is coming
};

// The loops of a process: servers deal their connections out to them round robin.
class Group {
 public:
  // `loops` 0 means one per core.
  explicit Group(size_t loops);
  ~Group();
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  // The group servers share unless they ask for a size of their own; made on first use, and
  // stopped when the last user lets go.
  static std::shared_ptr<Group> Shared();

  size_t Size() const { return loops_.size(); }
  Loop& At(size_t i) { return *loops_[i]; }
  // The next loop in turn (any thread).
  Loop& Next();
  // Lets the loops end once their work is done, and waits for them.
  void Stop();

 private:
  std::vector<std::unique_ptr<Loop>> loops_;
  std::atomic<size_t> next_{0};
  bool stopped_ = false;
};

}  // namespace tavro::loop
