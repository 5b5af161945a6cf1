#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tavro/loop/coroutine.h"
#include "tavro/loop/loop.h"
#include "tavro/loop/wait.h"

namespace tavro::loop {
namespace {

using namespace std::chrono_literals;

// A task from a function, run as a coroutine on a loop; Done() waits for its end.
class FuncTask : public Task {
 public:
  explicit FuncTask(std::function<void()> fn) : fn_(std::move(fn)) {}
  void Run() override {
    fn_();
    done_.set_value();
  }
  void SpawnOn(Loop& l) {
    boost::asio::post(l.Io(), [this, &l] { l.Spawn(*this); });
  }
  bool Done(std::chrono::milliseconds within = 5s) { return future_.wait_for(within) == std::future_status::ready; }

 private:
  std::function<void()> fn_;
  std::promise<void> done_;
  std::future<void> future_ = done_.get_future();
};

// Records events from several coroutines of one loop in the order they happen.
struct Journal {
  std::mutex mu;
  std::vector<std::string> lines;
  void Add(std::string s) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(s));
  }
};

TEST(Loop, AWaitingCoroutineLeavesItsLoopToTheOthers) {
  Group group(1);
  Journal j;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  FuncTask sleeper([&] {
    j.Add("sleeper starts");
    SleepFor(200ms);
    j.Add("sleeper wakes");
  });
  FuncTask reader([&] {
    j.Add("reader starts");
    EXPECT_FALSE(WaitFd(fds[0], Ready::Read, 20ms)) << "nothing was written yet";
    EXPECT_TRUE(WaitFd(fds[0], Ready::Read, 2000ms));
    j.Add("reader reads");
  });
  FuncTask quick([&] { j.Add("quick runs"); });
  sleeper.SpawnOn(group.At(0));
  reader.SpawnOn(group.At(0));
  quick.SpawnOn(group.At(0));
  ASSERT_TRUE(quick.Done());
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  ASSERT_TRUE(reader.Done());
  ASSERT_TRUE(sleeper.Done());
  EXPECT_EQ(j.lines, (std::vector<std::string>{"sleeper starts", "reader starts", "quick runs", "reader reads",
                                               "sleeper wakes"}));
  EXPECT_TRUE(InCoroutine() == false);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Loop, WaitsWithDeadlinesEndInTurnAndKeepNoLoopFromStopping) {
  auto group = std::make_unique<Group>(1);
  Journal j;
  int a[2], b[2], c[2];
  ASSERT_EQ(::pipe(a), 0);
  ASSERT_EQ(::pipe(b), 0);
  ASSERT_EQ(::pipe(c), 0);
  auto waiter = [&](const char* name, int fd, std::chrono::milliseconds timeout) {
    return [&j, name, fd, timeout] {
      bool ready = WaitFd(fd, Ready::Read, timeout);
      j.Add(std::string(name) + (ready ? " ready" : " timed out"));
    };
  };
  FuncTask late(waiter("late", a[0], 300ms));
  FuncTask early(waiter("early", b[0], 100ms));
  FuncTask answered(waiter("answered", c[0], 200ms));
  late.SpawnOn(group->At(0));
  early.SpawnOn(group->At(0));
  answered.SpawnOn(group->At(0));
  std::this_thread::sleep_for(30ms);
  ASSERT_EQ(::write(c[1], "x", 1), 1);
  ASSERT_TRUE(late.Done());
  ASSERT_TRUE(early.Done());
  ASSERT_TRUE(answered.Done());
  EXPECT_EQ(j.lines, (std::vector<std::string>{"answered ready", "early timed out", "late timed out"}));

  FuncTask patient(waiter("patient", c[0], 60s));  // the only deadline left, a minute away
  patient.SpawnOn(group->At(0));
  ASSERT_TRUE(patient.Done());  // the byte written above is still there
  EXPECT_EQ(j.lines.back(), "patient ready");

  // Nothing waits for that deadline any more, so the loop ends now.
  auto before = std::chrono::steady_clock::now();
  group.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  for (int* p : {a, b, c}) {
    ::close(p[0]);
    ::close(p[1]);
  }
}

TEST(Loop, SignalWakesACoroutineFromAnotherThreadOrTimesOut) {
  Group group(2);
  std::mutex mu;
  Signal woken, never;
  bool sawWake = false, sawTimeout = false;
  FuncTask waiter([&] {
    std::unique_lock lock(mu);
    sawWake = woken.WaitUntil(lock, std::chrono::steady_clock::now() + 5s);
    sawTimeout = !never.WaitUntil(lock, std::chrono::steady_clock::now() + 30ms);
  });
  FuncTask other([] {});  // the loop stays free while the waiter waits
  waiter.SpawnOn(group.At(1));
  std::this_thread::sleep_for(50ms);
  other.SpawnOn(group.At(1));
  ASSERT_TRUE(other.Done(1s));
  {
    std::lock_guard lock(mu);
    woken.Notify();
  }
  ASSERT_TRUE(waiter.Done());
  EXPECT_TRUE(sawWake);
  EXPECT_TRUE(sawTimeout);

  // A plain thread waits on the same kind of signal by blocking.
  Signal plain;
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    std::lock_guard lock(mu);
    plain.Notify();
  });
  std::unique_lock lock(mu);
  EXPECT_TRUE(plain.WaitUntil(lock, std::chrono::steady_clock::now() + 5s));
  lock.unlock();
  t.join();
}

TEST(Loop, BlockingWorkRunsOffTheLoopAndReportsItsFailure) {
  Group group(1);
  std::thread::id loopThread, workThread;
  std::string failure;
  FuncTask task([&] {
    loopThread = std::this_thread::get_id();
    RunBlocking([&] { workThread = std::this_thread::get_id(); });
    try {
      RunBlocking([] { throw std::runtime_error("disk full"); });
    } catch (const std::runtime_error& e) {
      failure = e.what();
    }
  });
  task.SpawnOn(group.At(0));
  ASSERT_TRUE(task.Done());
  EXPECT_NE(loopThread, workThread);
  EXPECT_EQ(failure, "disk full");
  // Outside a coroutine it simply runs here.
  std::thread::id here;
  RunBlocking([&] { here = std::this_thread::get_id(); });
  EXPECT_EQ(here, std::this_thread::get_id());
}

// Two coroutines wait inside their catch blocks and the first to begin ends first, out of the
// order in which the thread saw their exceptions caught:
// each must rethrow its own exception.
TEST(Loop, EachCoroutineKeepsItsOwnExceptionWhileItWaits) {
  Group group(1);
  std::string first, second;
  auto handler = [](const char* text, std::chrono::milliseconds wait, std::string& out) {
    return [text, wait, &out] {
      try {
        try {
          throw std::runtime_error(text);
        } catch (...) {
          SleepFor(wait);
          throw;
        }
      } catch (const std::runtime_error& e) {
        out = e.what();
      }
      EXPECT_EQ(std::uncaught_exceptions(), 0);
    };
  };
  FuncTask a(handler("first", 20ms, first));
  FuncTask b(handler("second", 150ms, second));
  a.SpawnOn(group.At(0));
  b.SpawnOn(group.At(0));
  ASSERT_TRUE(a.Done());
  ASSERT_TRUE(b.Done());
  EXPECT_EQ(first, "first");
  EXPECT_EQ(second, "second");
}

}  // namespace
}  // namespace tavro::loop
