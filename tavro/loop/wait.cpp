// The waits of wait.h: on a loop they suspend the coroutine and let the loop's reactor watch the
// socket or the clock; elsewhere they block the thread.
#include "tavro/loop/wait.h"

#include <poll.h>

#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <atomic>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "tavro/loop/coroutine.h"
#include "tavro/loop/loop.h"

namespace tavro::loop {

namespace asio = boost::asio;

namespace {
enum Reason { kReady = 1, kTimedOut = 2, kDone = 3 };

bool PollFd(int fd, Ready what, std::chrono::milliseconds timeout) {
  pollfd p{fd, short(what == Ready::Read ? POLLIN : POLLOUT), 0};
  for (;;) {
    int n = ::poll(&p, 1, timeout.count() < 0 ? -1 : int(timeout.count()));
    if (n < 0 && errno == EINTR) continue;
    return n != 0;  // an error shows in the caller's next read or write
  }
}

// The few threads where blocking work runs for the loops.
class BlockingPool {
 public:
  static BlockingPool& Get() {
    static BlockingPool pool;
    return pool;
  }
  void Submit(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      if (threads_.empty()) {
        for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { Work(); });
      }
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }
  ~BlockingPool() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  static constexpr int kThreads = 2;
  void Work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};
}  // namespace

bool InCoroutine() { return Coroutine::Current() != nullptr; }

bool WaitFd(int fd, Ready what, std::chrono::milliseconds timeout) {
  FdWatch watch;  // registered for this one wait only
  return watch.Wait(fd, what, timeout);
}

struct FdWatch::Impl {
  std::atomic<Loop*> loop{nullptr};
  int fd = -1;
  std::optional<asio::posix::stream_descriptor> d;

  // Under the loop's watch lock.
  void ReleaseLocked() {
    if (d) d->release();
    d.reset();
    fd = -1;
    loop.store(nullptr);
  }
};

void Loop::DropWatches() {
  std::lock_guard lock(watchMu_);
  for (void* w : watches_) static_cast<FdWatch::Impl*>(w)->ReleaseLocked();
  watches_.clear();
}

FdWatch::FdWatch() : impl_(new Impl) {}

FdWatch::~FdWatch() {
  Forget();
  delete impl_;
}

void FdWatch::Forget() {
  // From whichever thread holds the watch now: the connection is used by one party at a time,
  // and its hand-overs (the pool's lock) order this after its last wait. The loop's lock keeps
  // this apart from the loop's own end, which drops every registration it still has.
  Loop* l = impl_->loop.load();
  if (!l) return;
  std::lock_guard lock(l->watchMu_);
  if (impl_->loop.load() != l) return;
  l->watches_.erase(impl_);
  impl_->ReleaseLocked();
}

const void* FdWatch::Home() const { return impl_->loop.load(); }

namespace {
thread_local FdWatch* threadClientWatch = nullptr;
FdWatch*& ClientWatchSlot() {
  Coroutine* c = Coroutine::Current();
  return c ? c->ClientWatch() : threadClientWatch;
}
}  // namespace

UseFdWatch::UseFdWatch(FdWatch& watch) : slot_(&ClientWatchSlot()), previous_(*slot_) { *slot_ = &watch; }
UseFdWatch::~UseFdWatch() { *slot_ = previous_; }

bool WaitThroughCurrentWatch(int fd, Ready what, std::chrono::milliseconds timeout) {
  if (FdWatch* w = ClientWatchSlot()) return w->Wait(fd, what, timeout);
  return WaitFd(fd, what, timeout);
}

const void* CurrentLoop() {
  Coroutine* c = Coroutine::Current();
  return c ? &c->Owner() : nullptr;
}

bool FdWatch::Wait(int fd, Ready what, std::chrono::milliseconds timeout) {
  Coroutine* c = Coroutine::Current();
  if (!c) return PollFd(fd, what, timeout);
  Loop& here = c->Owner();
  if (impl_->loop.load() != &here || impl_->fd != fd) {
    Forget();
    std::lock_guard lock(here.watchMu_);
    impl_->d.emplace(here.Io(), fd);
    impl_->fd = fd;
    impl_->loop.store(&here);
    here.watches_.insert(impl_);
  }
  uint64_t wait = c->NewWait();
  impl_->d->async_wait(
      what == Ready::Read ? asio::posix::descriptor_base::wait_read : asio::posix::descriptor_base::wait_write,
      [c, wait](const boost::system::error_code& ec) {
        if (ec != asio::error::operation_aborted) c->Resume(wait, kReady);
      });
  struct CoroutineDeadline : TimedWait {
    CoroutineDeadline(Coroutine* c, uint64_t w) : coroutine(c), wait(w) {
      expire = [](TimedWait& t) {
        auto& d = static_cast<CoroutineDeadline&>(t);
        d.coroutine->Resume(d.wait, kTimedOut);
      };
    }
    // A coroutine destroyed while it waits unwinds through here: the loop must not keep the node.
    ~CoroutineDeadline() { coroutine->Owner().Untime(*this); }
    Coroutine* coroutine;
    uint64_t wait;
  } deadline(c, wait);
  if (timeout.count() >= 0) {
    deadline.deadline = std::chrono::steady_clock::now() + timeout;
    here.Time(deadline);
  }
  c->Suspend();
  here.Untime(deadline);
  if (c->WakeReason() != kReady) impl_->d->cancel();  // the wait outlived its time
  return c->WakeReason() == kReady;
}

void SleepFor(std::chrono::milliseconds d) {
  Coroutine* c = Coroutine::Current();
  if (!c) {
    std::this_thread::sleep_for(d);
    return;
  }
  uint64_t wait = c->NewWait();
  asio::steady_timer timer(c->Owner().Io(), d);
  timer.async_wait([c, wait](const boost::system::error_code&) { c->Resume(wait, kDone); });
  c->Suspend();
}

void RunBlocking(const std::function<void()>& fn) {
  Coroutine* c = Coroutine::Current();
  if (!c) return fn();
  // The coroutine's stack outlives the job: it stays suspended until the job has resumed it.
  std::exception_ptr failure;
  uint64_t wait = c->NewWait();
  BlockingPool::Get().Submit([&fn, &failure, c, wait] {
    try {
      fn();
    } catch (...) {
      failure = std::current_exception();
    }
    c->ResumeLater(wait, kDone);
  });
  c->Suspend();
  if (failure) std::rethrow_exception(failure);
}

void RunBlockingThen(std::function<void()> job, std::function<void()> then) {
  Loop* loop = Loop::Current();
  if (!loop) {
    job();
    then();
    return;
  }
  BlockingPool::Get().Submit([&io = loop->Io(), job = std::move(job), then = std::move(then)]() mutable {
    job();
    asio::post(io, std::move(then));
  });
}

bool Signal::WaitUntil(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline) {
  if (notified_) return true;
  Coroutine* c = Coroutine::Current();
  if (!c) return cv_.wait_until(lock, deadline, [&] { return notified_; });
  coroutine_ = c;
  waitId_ = c->NewWait();
  asio::steady_timer timer(c->Owner().Io(), deadline);
  timer.async_wait([c, wait = waitId_](const boost::system::error_code& ec) {
    if (!ec) c->Resume(wait, kTimedOut);
  });
  lock.unlock();
  c->Suspend();  // a Notify from now on resumes it through the loop's queue
  lock.lock();
  coroutine_ = nullptr;
  return notified_;
}

void Signal::Notify() {
  notified_ = true;
  if (coroutine_) {
    coroutine_->ResumeLater(waitId_, kDone);
  } else {
    cv_.notify_one();
  }
}

}  // namespace tavro::loop
