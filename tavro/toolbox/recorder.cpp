/*
 * Queues finished requests under one mutex and lets a single worker thread, started by the first
 * accepted Submit, move them into the URLMap in batches. Submit only copies and cuts the texts,
 * checks both limits and pushes. loop swaps out the whole queue and calls AddAll without holding
 * mu_. busy_ and the idle_ condition let WaitIdle tell when a taken batch is done, and the
 * destructor sets stop_ so the worker drains what remains and exits.
 */
#include "tavro/toolbox/recorder.h"

namespace tavro::toolbox {

StatisticsRecorder::StatisticsRecorder(URLMap& target, size_t capacity, size_t capacityBytes)
    : target_(target), capacity_(capacity), capacityBytes_(capacityBytes) {}

// Counts string capacities rather than sizes, since the allocated buffers are what the queue
// actually holds.
size_t StatisticsRecorder::QueuedBytes(const RequestRecord& r) {
  return sizeof(RequestRecord) + r.Method.capacity() + r.Path.capacity() + r.Controller.capacity();
}

StatisticsRecorder::~StatisticsRecorder() {
  {
    std::lock_guard lock(mu_);
    // stop_ is set under mu_ so the worker cannot miss it between checking its predicate and
    // waiting.
    stop_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void StatisticsRecorder::Submit(std::string_view method, std::string_view path, std::string_view controller,
                                std::chrono::nanoseconds duration) {
  // Cut here, outside the lock, so that the queue never holds a long path or method.
  RequestRecord record{RecordedText(method, kMaxRecordedMethod), RecordedText(path, kMaxRecordedPath),
                       std::string(controller), duration};
  const size_t bytes = QueuedBytes(record);
  bool wasEmpty;
  {
    std::lock_guard lock(mu_);
    // Once destruction has begun, nothing more is queued or counted as dropped.
    if (stop_) return;
    if (pending_.size() >= capacity_ || pendingBytes_ + bytes > capacityBytes_) {
      ++dropped_;
      return;
    }
    // Started under mu_, so concurrent first calls create only one worker.
    if (!worker_.joinable()) worker_ = std::thread([this] { loop(); });
    wasEmpty = pending_.empty();
    pending_.push_back(std::move(record));
    pendingBytes_ += bytes;
  }
  // Notifying only on the step from empty to non-empty is enough: the worker waits only while the
  // queue is empty, and it rechecks after each batch.
  if (wasEmpty) wake_.notify_one();
}

void StatisticsRecorder::loop() {
  std::vector<RequestRecord> batch;
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !pending_.empty(); });
    // On stop_ the worker returns only once the queue is empty, so requests queued before
    // destruction are still recorded.
    if (pending_.empty()) return;  // stopping with nothing left
    // The swap hands the previous, cleared buffer back to pending_, so both vectors keep their
    // capacity between batches.
    batch.swap(pending_);
    pendingBytes_ = 0;
    busy_ = true;
    lock.unlock();
    target_.AddAll(batch);
    batch.clear();
    lock.lock();
    busy_ = false;
    if (pending_.empty()) idle_.notify_all();
  }
}

void StatisticsRecorder::WaitIdle() {
  std::unique_lock lock(mu_);
  // Also returns when no worker was ever started, as when no request was accepted.
  idle_.wait(lock, [&] { return (pending_.empty() && !busy_) || !worker_.joinable(); });
}

uint64_t StatisticsRecorder::Dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

StatisticsRecorder& DefaultRecorder() {
  // Never destroyed: request threads may still finish while the process exits.
  static auto* recorder = new StatisticsRecorder(StatisticsMap);
  return *recorder;
}

void RecordStatistics(std::string_view method, std::string_view path, std::string_view controller,
                      std::chrono::nanoseconds duration) {
  DefaultRecorder().Submit(method, path, controller, duration);
}

}  // namespace tavro::toolbox
