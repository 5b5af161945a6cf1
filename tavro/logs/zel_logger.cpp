/*
 * Routes formatted log messages to a list of named outputs built from registry factories. writeMsg
 * adds a level tag and an optional source position, stamps the message with the clock, then either
 * writes it to each output under a shared lock or queues it for a writer thread. Async starts that
 * thread. Flush and Close send a signal through the queue mutex and wait until the writer has
 * served it. The writer drains every queued message before acting on a signal, so messages are
 * never overtaken.
 */
#include "tavro/logs/zel_logger.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

namespace tavro::logs {
namespace {

using TimePoint = std::chrono::system_clock::time_point;

struct NamedLogger {
  std::string name;
  std::unique_ptr<Logger> logger;
};

struct LogMsg {
  int level;
  std::string msg;
  TimePoint when;
};

std::string_view BaseName(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

struct ZelLogger::Impl {
  // Guards the output list and the clock; message writers hold it shared, list changes
  // exclusively. Each output serialises its own writes.
  mutable std::shared_mutex lock;
  std::vector<NamedLogger> outputs;
  Clock clock;

  std::atomic<int> level{LevelDebug};
  std::atomic<bool> init{false};
  std::atomic<bool> enableFuncCallDepth{false};
  std::atomic<int> loggerFuncCallDepth{2};

  // Asynchronous mode. switchMu serialises switching the mode on and off.
  std::mutex switchMu;
  std::atomic<bool> asynchronous{false};
  // Kept after Async, so a later Async with msgLen 0 reuses the last length given.
  std::int64_t msgChanLen = 1000;
  std::mutex qmu;
  std::condition_variable wake;        // writer: a message or a signal arrived
  std::condition_variable roomOrDone;  // producers: room in the queue, signal slot free or served
  std::deque<LogMsg> queue;
  std::size_t capacity = 0;
  std::optional<std::string> signal;  // the one pending "flush" or "close"
  // A sender takes the next ticket and waits until signalsServed reaches it, so it returns only
  // after its own signal was served.
  std::uint64_t signalsSent = 0, signalsServed = 0;
  // Starting true makes enqueue and sendSignal fail before Async, sending callers to the direct
  // path.
  bool closed = true;  // no writer task is taking messages
  std::thread writer;

  // Adds an output; the caller holds `lock` exclusively.
  tavro::Error setLogger(std::string_view name, std::string_view config) {
    // Checked before the factory runs, so no output is built for a duplicate name.
    for (const auto& o : outputs) {
      if (o.name == name)
        return tavro::Error(
            Sprintf("logs: duplicate adaptername %q (you have set this logger before)", name));
    }
    LoggerFactory factory = LookupFactory(name);
    if (!factory)
      return tavro::Error(Sprintf("logs: unknown adaptername %q (forgotten Register?)", name));
    std::unique_ptr<Logger> lg = factory();
    // A failed output is discarded; the error is printed and also returned.
    if (tavro::Error err = lg->Init(config)) {
      std::fprintf(stderr, "logs.ZelLogger.SetLogger: %s\n", err.message().c_str());
      return err;
    }
    outputs.push_back({std::string(name), std::move(lg)});
    return {};
  }

  // The caller holds `lock` (shared is enough).
  void writeToLoggers(TimePoint when, std::string_view msg, int lvl) {
    for (auto& o : outputs) {
      if (tavro::Error err = o.logger->WriteMsg(when, msg, lvl)) {
        std::fprintf(stderr, "unable to WriteMsg to adapter:%s,error:%s\n", o.name.c_str(),
                     err.message().c_str());
      }
    }
  }

  void flushOutputs() {
    std::shared_lock lk(lock);
    for (auto& o : outputs) o.logger->Flush();
  }

  void destroyOutputs() {
    std::unique_lock lk(lock);
    for (auto& o : outputs) o.logger->Destroy();
    outputs.clear();
  }

  // Writes out every queued message, including those that arrive meanwhile.
  void drain() {
    for (;;) {
      std::deque<LogMsg> batch;
      {
        std::lock_guard qlk(qmu);
        if (queue.empty()) return;
        // Swapping out the whole queue frees producers while this batch is written; the loop
        // repeats until it finds the queue empty.
        batch.swap(queue);
      }
      roomOrDone.notify_all();
      std::shared_lock lk(lock);
      for (const auto& m : batch) writeToLoggers(m.when, m.msg, m.level);
    }
  }

  void writerLoop() {
    for (;;) {
      std::unique_lock qlk(qmu);
      // A signal takes this branch even when messages are queued; drain writes them first.
      wake.wait(qlk, [&] { return !queue.empty() || signal.has_value(); });
      if (signal) {
        bool close = *signal == "close";
        qlk.unlock();
        drain();
        flushOutputs();
        if (close) destroyOutputs();
        qlk.lock();
        if (close) {
          closed = true;
          queue.clear();  // nothing is left to write to
        }
        signal.reset();
        // Wakes the sendSignal caller whose ticket this is, and any sender waiting for the slot.
        ++signalsServed;
        qlk.unlock();
        roomOrDone.notify_all();
        if (close) return;
        continue;
      }
      LogMsg m = std::move(queue.front());
      queue.pop_front();
      qlk.unlock();
      roomOrDone.notify_all();
      std::shared_lock lk(lock);
      writeToLoggers(m.when, m.msg, m.level);
    }
  }

  // Queues a message for the writer task; false when no writer is taking messages.
  bool enqueue(LogMsg& m) {
    std::unique_lock qlk(qmu);
    // Blocks while the queue is full; Close setting closed also releases the waiters.
    roomOrDone.wait(qlk, [&] { return closed || queue.size() < capacity; });
    if (closed) return false;
    queue.push_back(std::move(m));
    qlk.unlock();
    wake.notify_one();
    return true;
  }

  // Sends "flush" or "close" and waits until the writer task has served it; false when no
  // writer is running.
  bool sendSignal(const char* what) {
    std::unique_lock qlk(qmu);
    // Only one signal can be pending, so a second sender waits for the slot to clear.
    roomOrDone.wait(qlk, [&] { return closed || !signal.has_value(); });
    if (closed) return false;
    signal = what;
    std::uint64_t ticket = ++signalsSent;
    wake.notify_one();
    roomOrDone.wait(qlk, [&] { return signalsServed >= ticket; });
    return true;
  }
};

ZelLogger::ZelLogger() : impl_(std::make_unique<Impl>()) {
  // setLogger needs the exclusive lock. init stays false, so the first SetLogger drops this
  // console output.
  std::unique_lock lk(impl_->lock);
  (void)impl_->setLogger(AdapterConsole, "");
}

ZelLogger::~ZelLogger() {
  Close();
}

tavro::Error ZelLogger::SetLogger(std::string_view name, std::string_view config) {
  std::unique_lock lk(impl_->lock);
  // The first explicit choice replaces the outputs present, normally the starting console.
  if (!impl_->init) {
    impl_->outputs.clear();
    impl_->init = true;
  }
  return impl_->setLogger(name, config);
}

tavro::Error ZelLogger::DelLogger(std::string_view name) {
  std::unique_lock lk(impl_->lock);
  auto& outs = impl_->outputs;
  std::size_t before = outs.size();
  // Removes every entry with that name; the error comes only when none matched.
  for (auto it = outs.begin(); it != outs.end();) {
    if (it->name == name) {
      it->logger->Destroy();
      it = outs.erase(it);
    } else {
      ++it;
    }
  }
  if (outs.size() == before)
    return tavro::Error(Sprintf("logs: unknown adaptername %q (forgotten Register?)", name));
  return {};
}

void ZelLogger::Reset() {
  // Flushing first lets queued messages reach the outputs before they are destroyed.
  Flush();
  impl_->destroyOutputs();
}

Logger* ZelLogger::Output(std::string_view name) {
  std::shared_lock lk(impl_->lock);
  for (auto& o : impl_->outputs)
    if (o.name == name) return o.logger.get();
  return nullptr;
}

std::vector<std::string> ZelLogger::OutputNames() const {
  std::shared_lock lk(impl_->lock);
  std::vector<std::string> names;
  for (const auto& o : impl_->outputs) names.push_back(o.name);
  return names;
}

void ZelLogger::SetLevel(int level) { impl_->level = level; }
int ZelLogger::GetLevel() const { return impl_->level; }
void ZelLogger::EnableFuncCallDepth(bool on) { impl_->enableFuncCallDepth = on; }
bool ZelLogger::FuncCallDepthEnabled() const { return impl_->enableFuncCallDepth; }
void ZelLogger::SetLogFuncCallDepth(int depth) { impl_->loggerFuncCallDepth = depth; }
int ZelLogger::GetLogFuncCallDepth() const { return impl_->loggerFuncCallDepth; }

void ZelLogger::SetClock(Clock clock) {
  std::unique_lock lk(impl_->lock);
  impl_->clock = std::move(clock);
}

ZelLogger& ZelLogger::Async(std::int64_t msgLen) {
  std::lock_guard sw(impl_->switchMu);
  if (impl_->asynchronous) return *this;
  // A msgLen of 0 or less keeps the earlier length, 1000 at start.
  if (msgLen > 0) impl_->msgChanLen = msgLen;
  {
    std::lock_guard qlk(impl_->qmu);
    // Capacity is set under qmu before closed is cleared, so the first enqueue already sees the
    // limit.
    impl_->capacity = static_cast<std::size_t>(impl_->msgChanLen);
    impl_->closed = false;
  }
  // The thread holds a raw Impl pointer; Close, also run by the destructor, joins it before Impl
  // goes.
  impl_->writer = std::thread([impl = impl_.get()] { impl->writerLoop(); });
  impl_->asynchronous = true;
  return *this;
}

void ZelLogger::Flush() {
  // sendSignal returns false once the writer has stopped; the outputs are then flushed directly.
  if (impl_->asynchronous && impl_->sendSignal("flush")) return;
  impl_->flushOutputs();
}

void ZelLogger::Close() {
  std::lock_guard sw(impl_->switchMu);
  // The writer destroys the outputs while serving "close". Afterwards asynchronous is false and
  // messages take the direct path.
  if (impl_->asynchronous) {
    impl_->sendSignal("close");
    if (impl_->writer.joinable()) impl_->writer.join();
    impl_->asynchronous = false;
    return;
  }
  impl_->flushOutputs();
  impl_->destroyOutputs();
}

std::size_t ZelLogger::Write(std::string_view p, std::source_location where) {
  if (p.empty()) return 0;
  // For "abc\n", "abc" is written and 3 is returned.
  if (p.back() == '\n') p.remove_suffix(1);
  writeMsg(levelLoggerImpl, p, where);
  return p.size();
}

void ZelLogger::Log(int level, std::string_view msg, const std::source_location& where) {
  // Numbers above the threshold are dropped; the level starts at LevelDebug.
  if (level > GetLevel()) return;
  writeMsg(level, msg, where);
}

void ZelLogger::writeMsg(int level, std::string_view msg, const std::source_location& where) {
  Impl& m = *impl_;
  // init is read without a lock. Another thread may add the console between the two locks;
  // setLogger then reports a duplicate, which is ignored.
  if (!m.init) {
    // Until an output is chosen explicitly, messages always reach a console.
    bool hasConsole = false;
    {
      std::shared_lock lk(m.lock);
      for (const auto& o : m.outputs) hasConsole = hasConsole || o.name == AdapterConsole;
    }
    if (!hasConsole) {
      std::unique_lock lk(m.lock);
      (void)m.setLogger(AdapterConsole, "{}");
    }
  }

  std::string text;
  text.reserve(msg.size() + 48);
  // Write's marker level is written untagged but passed to the outputs as LevelEmergency.
  if (level == levelLoggerImpl) {
    level = LevelEmergency;
  } else {
    text += LevelTag(level);
  }
  if (m.enableFuncCallDepth) {
    std::string_view file = where.file_name();
    unsigned line = where.line();
    if (file.empty()) {
      file = "???";
      line = 0;
    }
    text += '[';
    text += BaseName(file);
    text += ':';
    text += std::to_string(line);
    text += "] ";
  }
  text += msg;

  std::shared_lock lk(m.lock);
  // The clock is read under the shared lock because SetClock replaces it under the exclusive one.
  TimePoint when = m.clock ? m.clock() : std::chrono::system_clock::now();
  if (m.asynchronous) {
    // Unlocking before enqueue means a producer blocked on a full queue holds no lock on the
    // output list.
    lk.unlock();
    LogMsg queued{level, std::move(text), when};
    if (m.enqueue(queued)) return;
    // The writer task has just stopped: write directly instead.
    lk.lock();
    m.writeToLoggers(queued.when, queued.msg, queued.level);
    return;
  }
  m.writeToLoggers(when, text, level);
}

}  // namespace tavro::logs
