#include "tavro/loop/loop.h"

#include <pthread.h>
#include <sched.h>

#include <boost/asio/post.hpp>
#include <cstdio>
#include <exception>
#include <mutex>

#include "tavro/loop/coroutine.h"

namespace tavro::loop {

namespace {
thread_local Loop* currentLoop = nullptr;

// The cores this process may run on (an operator's taskset or cgroup cpuset narrows them), so
// that a process pinned to one core does not run two loops that take turns on it.
size_t UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<size_t>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}
}  // namespace

Loop::Loop(size_t index) : index_(index) {}

Loop::~Loop() {
  Release();
  Join();
  idle_.clear();
  all_.clear();  // only a loop stopped from its own thread still has some
  DropWatches();
}

Loop* Loop::Current() { return currentLoop; }

void Loop::Spawn(Task& task) {
  Coroutine* c;
  if (!idle_.empty()) {
    c = idle_.back();
    idle_.pop_back();
  } else {
    all_.push_back(std::make_unique<Coroutine>(*this));
    c = all_.back().get();
  }
  busy_.fetch_add(1, std::memory_order_relaxed);
  c->Begin(task);
}

void Loop::Idle(Coroutine* c) {
  busy_.fetch_sub(1, std::memory_order_relaxed);
  idle_.push_back(c);
}

void Loop::Time(TimedWait& w) {
  if (w.linked) Untime(w);
  w.prev = nullptr;
  w.next = timed_;
  if (timed_) timed_->prev = &w;
  timed_ = &w;
  w.linked = true;
  if (w.deadline < sweepAt_) ArmSweep(w.deadline);
}

void Loop::Untime(TimedWait& w) {
  if (!w.linked) return;
  if (w.prev) w.prev->next = w.next;
  else timed_ = w.next;
  if (w.next) w.next->prev = w.prev;
  w.linked = false;
  // The timer stays set (it finds nothing due when it fires), except on a loop that is ending,
  // whose run must not wait for it.
  if (!timed_ && releasing_ && sweep_) sweep_->cancel();
}

void Loop::ArmSweep(std::chrono::steady_clock::time_point at) {
  if (!sweep_) sweep_.emplace(io_);
  sweepAt_ = at;
  sweep_->expires_at(at);  // a wait already set ends as aborted
  sweep_->async_wait([this](const boost::system::error_code& ec) {
    if (!ec) Sweep();
  });
}

void Loop::Sweep() {
  sweepAt_ = std::chrono::steady_clock::time_point::max();
  // One expiry at a time, looking again after each: what an expiry runs (a resumed coroutine)
  // may set or end other waits.
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    TimedWait* due = nullptr;
    auto next = std::chrono::steady_clock::time_point::max();
    for (TimedWait* w = timed_; w; w = w->next) {
      if (w->deadline <= now) {
        due = w;
        break;
      }
      if (w->deadline < next) next = w->deadline;
    }
    if (!due) {
      if (next != std::chrono::steady_clock::time_point::max() && next < sweepAt_) ArmSweep(next);
      return;
    }
    Untime(*due);
    due->expire(*due);
  }
}

void Loop::Start() {
  if (thread_.joinable()) return;
  work_.emplace(io_.get_executor());
  thread_ = std::thread([this] {
    std::string name = "loop-" + std::to_string(index_);
    pthread_setname_np(pthread_self(), name.c_str());
    currentLoop = this;
    for (;;) {
      try {
        io_.run();
        break;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "loop: internal error: %s\n", e.what());
      }
    }
    // The coroutines end here, on the thread that ran them: their frames belong to it (the
    // address sanitizer keeps some of them in per-thread memory that goes with the thread).
    idle_.clear();
    all_.clear();
    DropWatches();
    currentLoop = nullptr;
  });
}

void Loop::Release() {
  if (!work_) return;
  boost::asio::post(io_, [this] {
    releasing_ = true;
    if (!timed_ && sweep_) sweep_->cancel();
  });
  work_.reset();
}

void Loop::Join() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // stopped from one of its own tasks: the thread ends when that returns
  } else {
    thread_.join();
  }
}

Group::Group(size_t loops) {
  if (loops == 0) loops = UsableCores();
  for (size_t i = 0; i < loops; ++i) loops_.push_back(std::make_unique<Loop>(i));
  for (auto& l : loops_) l->Start();
}

Group::~Group() { Stop(); }

std::shared_ptr<Group> Group::Shared() {
  static std::mutex mu;
  static std::weak_ptr<Group> shared;
  std::lock_guard lock(mu);
  if (auto g = shared.lock()) return g;
  auto g = std::make_shared<Group>(0);
  shared = g;
  return g;
}

Loop& Group::Next() { return *loops_[next_.fetch_add(1, std::memory_order_relaxed) % loops_.size()]; }

void Group::Stop() {
  if (stopped_) return;
  stopped_ = true;
  for (auto& l : loops_) l->Release();
  for (auto& l : loops_) l->Join();
}

}  // namespace tavro::loop
