#pragma once
// Hands finished requests to one background thread that records them in a URLMap, so the
// request itself only pays for a short queue push.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "tavro/toolbox/statistics.h"

namespace tavro::toolbox {

class StatisticsRecorder {
 public:
  // At most `capacity` requests and `capacityBytes` bytes of them (paths already cut as the table
  // records them) wait; requests beyond either are counted as dropped.
  explicit StatisticsRecorder(URLMap& target, size_t capacity = 65536, size_t capacityBytes = size_t(4) << 20);
  ~StatisticsRecorder();  // records what is queued, then stops the thread
  StatisticsRecorder(const StatisticsRecorder&) = delete;
  StatisticsRecorder& operator=(const StatisticsRecorder&) = delete;

  // Queues one request; never blocks on the statistics lock.
  void Submit(std::string_view method, std::string_view path, std::string_view controller,
              std::chrono::nanoseconds duration);
  // Waits until everything submitted so far is recorded.
  void WaitIdle();
  // Requests not recorded because the queue was full.
  uint64_t Dropped() const;

  // What one queued request counts against capacityBytes.
  static size_t QueuedBytes(const RequestRecord& r);

 private:
  void loop();

  URLMap& target_;
  const size_t capacity_;
  const size_t capacityBytes_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::vector<RequestRecord> pending_;
  size_t pendingBytes_ = 0;
  bool busy_ = false;
  bool stop_ = false;
  uint64_t dropped_ = 0;
  std::thread worker_;  // started on the first Submit
};

// The recorder feeding StatisticsMap.
StatisticsRecorder& DefaultRecorder();
// The dispatch's end-of-request hook: queues the request for StatisticsMap.
void RecordStatistics(std::string_view method, std::string_view path, std::string_view controller,
                      std::chrono::nanoseconds duration);

}  // namespace tavro::toolbox
