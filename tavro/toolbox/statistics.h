#pragma once
// Request statistics for the monitor: one record per request path and method.
#include <chrono>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavro::toolbox {

struct Statistics {
  std::string RequestURL;
  std::string RequestController;  // controller type that served it; empty when none
  int64_t RequestNum = 0;
  std::chrono::nanoseconds MinTime{0};
  std::chrono::nanoseconds MaxTime{0};
  std::chrono::nanoseconds TotalTime{0};
};

// One cell of the statistics table: its shown text and, for times, the nanoseconds to sort by.
struct StatisticsCell {
  std::string Text;
  bool Ordered = false;
  int64_t Order = 0;
};

// The statistics as the "/qps" page shows them: column titles and one row per path and method.
struct StatisticsTable {
  std::vector<std::string> Fields;
  std::vector<std::vector<StatisticsCell>> Data;
};

// One recorded request, as handed over by the dispatch.
struct RequestRecord {
  std::string Method;
  std::string Path;
  std::string Controller;
  std::chrono::nanoseconds Duration{0};
};

class URLMap {
 public:
  // Paths beyond this many are not recorded; 0 means no limit. Set it before serving.
  int64_t LengthLimit = 0;

  // Records one request under the write lock.
  void AddStatistics(std::string_view method, std::string_view path, std::string_view controller,
                     std::chrono::nanoseconds duration);
  // Records several requests under one write lock.
  void AddAll(const std::vector<RequestRecord>& records);
  // The table for the "/qps" page, built under the read lock; rows in no fixed order.
  StatisticsTable GetMap() const;
  // The record of one path and method, if any.
  bool Find(std::string_view path, std::string_view method, Statistics& out) const;

 private:
  void addLocked(std::string_view method, std::string_view path, std::string_view controller,
                 std::chrono::nanoseconds duration);

  mutable std::shared_mutex lock;
  std::unordered_map<std::string, std::unordered_map<std::string, Statistics>> urlmap;
};

// The statistics of the process, shown by the monitor.
extern URLMap StatisticsMap;

}  // namespace tavro::toolbox
