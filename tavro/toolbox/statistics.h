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

// Paths the table holds at most unless LengthLimit is changed: request paths come from anyone,
// so an unbounded table would grow with every distinct path a client cares to send.
inline constexpr int64_t kDefaultLengthLimit = 1000;
// Bytes of a request path that are recorded; a longer path is cut at a character boundary and
// ends in "...", so paths sharing a long prefix share one row.
inline constexpr size_t kMaxRecordedPath = 256;
// The same for methods (the server passes any token, and answers the unknown ones with 405),
// and the methods one path keeps at most; requests with further new methods are not recorded.
inline constexpr size_t kMaxRecordedMethod = 32;
inline constexpr size_t kMaxMethodsPerPath = 20;

// `text` as the table records it: unchanged up to `limit` bytes, else its first bytes up to a
// UTF-8 character boundary followed by "...", `limit` bytes at most in all (limit > 3).
std::string RecordedText(std::string_view text, size_t limit);

class URLMap {
 public:
  // Requests to new paths beyond this many paths are not recorded; 0 means no limit. Set it
  // before serving.
  int64_t LengthLimit = kDefaultLengthLimit;

  // Records one request under the write lock.
  void AddStatistics(std::string_view method, std::string_view path, std::string_view controller,
                     std::chrono::nanoseconds duration);
  // Records several requests under one write lock.
  void AddAll(const std::vector<RequestRecord>& records);
  // The table for the "/qps" page, built under the read lock; rows in no fixed order.
  StatisticsTable GetMap() const;
  // The record of one path and method, if any (the path as given to AddStatistics).
  bool Find(std::string_view path, std::string_view method, Statistics& out) const;
  // Requests not recorded because their path was new while the table held LengthLimit paths,
  // or their method was new while their path held kMaxMethodsPerPath methods.
  uint64_t Refused() const;

 private:
  void addLocked(std::string_view method, std::string_view path, std::string_view controller,
                 std::chrono::nanoseconds duration);

  mutable std::shared_mutex lock;
  std::unordered_map<std::string, std::unordered_map<std::string, Statistics>> urlmap;
  uint64_t refused_ = 0;
};

// The statistics of the process, shown by the monitor.
extern URLMap StatisticsMap;

}  // namespace tavro::toolbox
