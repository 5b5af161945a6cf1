/*
 * Captures the call stacks of every thread in the current process and reads each thread's kernel
 * figures from /proc/self/task. The calling thread unwinds itself directly. For every other
 * thread, the dumper arms the single shared Capture record with that thread's id, sends it a
 * real-time signal with tgkill, and polls until the thread's handler has stored its backtrace or
 * half a second has passed. Compare-and-swap transitions on the record's state decide whether the
 * handler or the dumper owns it, so a handler that runs after the dumper gives up leaves the
 * record alone. A mutex serialises whole dumps because there is only one record.
 */
#include "tavro/toolbox/threads.h"

#include <dirent.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/stacktrace/frame.hpp>

#include "tavro/base/sprintf.h"

namespace tavro::toolbox {

namespace {

constexpr int kMaxFrames = 64;

// The one stack capture in flight. The dumper arms it for a thread id; the signal handler of
// that thread fills it; the dumper may abandon it after a time-out.
struct Capture {
  // Transitions: the dumper moves Idle to Armed; the handler moves Armed to Writing and then to
  // Done; on time-out the dumper moves Armed to Abandoned; the dumper returns every state to Idle
  // before arming the next thread.
  enum : int { Idle, Armed, Writing, Done, Abandoned };
  std::atomic<int> state{Idle};
  std::atomic<int> tid{0};
  // frames and count are plain fields. Only the handler writes them, between Writing and Done, and
  // the dumper reads them only after an acquire load sees Done, which pairs with the handler's
  // release store.
  void* frames[kMaxFrames];
  int count = 0;
};
Capture capture;

int currentTid() { return static_cast<int>(::syscall(SYS_gettid)); }

void onStackSignal(int) {
  // backtrace may change errno, and the interrupted code would otherwise see a value it never set.
  const int savedErrno = errno;
  int expected = Capture::Armed;
  // The tid check ignores a signal that lands on a thread other than the armed one. The
  // compare-and-swap lets the handler write only while the record is still Armed, not after the
  // dumper has abandoned it.
  if (capture.tid.load(std::memory_order_acquire) == currentTid() &&
      capture.state.compare_exchange_strong(expected, Capture::Writing)) {
    capture.count = ::backtrace(capture.frames, kMaxFrames);
    capture.state.store(Capture::Done, std::memory_order_release);
  }
  errno = savedErrno;
}

// SIGRTMIN is a run-time value, not a constant, so the number is computed on each call.
int stackSignal() { return SIGRTMIN + 5; }

void installHandler() {
  static std::once_flag once;
  // The handler is installed once per process, on the first dump.
  std::call_once(once, [] {
    void* warm[2];
    ::backtrace(warm, 2);  // loads the unwinder outside of any signal handler
    struct sigaction sa {};
    sa.sa_handler = onStackSignal;
    // SA_RESTART makes slow system calls interrupted in the target thread resume instead of
    // failing with EINTR.
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(stackSignal(), &sa, nullptr);
  });
}

// A file that cannot be opened yields an empty string, so the affected figures keep their
// defaults.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void appendFrames(std::string& out, void* const* frames, int count, int skip) {
  for (int i = skip; i < count; ++i) {
    // Printed frame numbers restart at 0 after the skipped frames.
    out += Sprintf("  #%-2d %s\n", i - skip, DescribeAddress(frames[i]));
  }
}

}  // namespace

std::string DescribeAddress(const void* address) {
  boost::stacktrace::frame f(address);
  std::string name = f.name();
  std::string text = Sprintf("0x%x", reinterpret_cast<std::uintptr_t>(address));
  if (!name.empty()) text += " " + name;
  std::string file = f.source_file();
  if (!file.empty()) text += Sprintf(" (%s:%d)", file, f.source_line());
  return text;
}

std::vector<ThreadFigures> ListThreads() {
  std::vector<ThreadFigures> out;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    // Skips "." and ".." and any other entry that does not start with a digit.
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    ThreadFigures t;
    t.Tid = std::atoi(e->d_name);
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    t.Name = readFile(base + "/comm");
    if (!t.Name.empty() && t.Name.back() == '\n') t.Name.pop_back();
    std::istringstream status(readFile(base + "/status"));
    for (std::string line; std::getline(status, line);) {
      // rfind(prefix, 0) == 0 tests whether the line starts with the prefix. The offsets 6, 24 and
      // 27 are the lengths of the three prefixes; for example "State:\tS (sleeping)" gives 'S'.
      if (line.rfind("State:", 0) == 0) {
        auto at = line.find_first_not_of(" \t", 6);
        if (at != std::string::npos) t.State = line[at];
      } else if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        t.VoluntarySwitches = std::strtoull(line.c_str() + 24, nullptr, 10);
      } else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        t.NonvoluntarySwitches = std::strtoull(line.c_str() + 27, nullptr, 10);
      }
    }
    out.push_back(std::move(t));
  }
  ::closedir(dir);
  // readdir returns entries in no defined order, so the list is sorted by thread id.
  std::sort(out.begin(), out.end(), [](const ThreadFigures& a, const ThreadFigures& b) { return a.Tid < b.Tid; });
  return out;
}

std::string DumpThreadStacks() {
  static std::mutex oneDumpAtATime;
  std::lock_guard guard(oneDumpAtATime);
  installHandler();
  const int self = currentTid();
  const pid_t pid = ::getpid();
  std::vector<ThreadFigures> threads = ListThreads();
  std::string out = Sprintf("threads: total %d\n", threads.size());
  for (const ThreadFigures& t : threads) {
    out += Sprintf("\nthread %d [%s] state %c:\n", t.Tid, t.Name, t.State);
    if (t.Tid == self) {
      void* frames[kMaxFrames];
      int n = ::backtrace(frames, kMaxFrames);
      appendFrames(out, frames, n, 0);
      continue;
    }
    capture.tid.store(t.Tid, std::memory_order_release);
    capture.state.store(Capture::Armed, std::memory_order_release);
    // tgkill fails when the thread has exited since it was listed, so the record is reset without
    // waiting.
    if (::syscall(SYS_tgkill, pid, t.Tid, stackSignal()) != 0) {
      capture.state.store(Capture::Idle);
      out += "  (thread has ended)\n";
      continue;
    }
    // Polls every 200 microseconds for at most 500 milliseconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (capture.state.load(std::memory_order_acquire) != Capture::Done &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    int expected = Capture::Armed;
    // This succeeds only if the handler never started. If it fails, the handler is in Writing or
    // Done, so the dumper waits for Done before it reads the frames.
    if (capture.state.compare_exchange_strong(expected, Capture::Abandoned)) {
      out += "  (no answer: the thread blocks the signal or is stopped)\n";
    } else {
      while (capture.state.load(std::memory_order_acquire) != Capture::Done) std::this_thread::yield();
      // The first two frames are the signal handler and the kernel's return trampoline.
      appendFrames(out, capture.frames, capture.count, 2);
    }
    // Resetting to Idle lets the next iteration store a new tid and arm the record again.
    capture.state.store(Capture::Idle, std::memory_order_release);
  }
  return out;
}

}  // namespace tavro::toolbox
