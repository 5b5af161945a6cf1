/*
 * Keeps one Statistics record per cut path and method in a two-level hash map behind a shared
 * mutex: writers take it exclusively, readers shared. Every entry point passes the path and method
 * through RecordedText, so recording, lookup and the stored keys all use the same cut text. New
 * paths are refused beyond LengthLimit and new methods beyond kMaxMethodsPerPath, and each refusal
 * is counted.
 */
#include "tavro/toolbox/statistics.h"

#include <mutex>

#include "tavro/base/sprintf.h"
#include "tavro/toolbox/units.h"

namespace tavro::toolbox {

URLMap StatisticsMap;

std::string RecordedText(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  constexpr std::string_view kCut = "...";
  // With a limit of 256 this keeps 253 bytes, leaving room for the three dots.
  size_t keep = limit - kCut.size();
  // Back off the continuation bytes of a character that would be split (three at most).
  for (int i = 0; i < 3 && keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80; ++i) --keep;
  std::string out;
  out.reserve(keep + kCut.size());
  out.append(text.substr(0, keep));
  out += kCut;
  return out;
}

void URLMap::AddStatistics(std::string_view method, std::string_view path, std::string_view controller,
                           std::chrono::nanoseconds duration) {
  std::unique_lock guard(lock);
  addLocked(method, path, controller, duration);
}

void URLMap::AddAll(const std::vector<RequestRecord>& records) {
  std::unique_lock guard(lock);
  for (const RequestRecord& r : records) addLocked(r.Method, r.Path, r.Controller, r.Duration);
}

void URLMap::addLocked(std::string_view fullMethod, std::string_view fullPath, std::string_view controller,
                       std::chrono::nanoseconds duration) {
  // Records from AddAll are already cut, and cutting again leaves text within the limit unchanged.
  std::string path = RecordedText(fullPath, kMaxRecordedPath);
  std::string method = RecordedText(fullMethod, kMaxRecordedMethod);
  // A new record starts with a count of 1, with this duration as its minimum, maximum and total.
  auto fresh = [&] {
    Statistics s;
    s.RequestURL = path;
    // The controller is stored only when the record is created; later requests with another
    // controller leave it unchanged.
    s.RequestController = std::string(controller);
    s.RequestNum = 1;
    s.MinTime = s.MaxTime = s.TotalTime = duration;
    return s;
  };
  auto known = urlmap.find(path);
  if (known != urlmap.end()) {
    auto& methods = known->second;
    auto entry = methods.find(method);
    if (entry == methods.end()) {
      // The per-path method cap applies only to a method this path has not seen yet.
      if (methods.size() >= kMaxMethodsPerPath) {
        ++refused_;
        return;
      }
      methods.emplace(std::move(method), fresh());
      return;
    }
    Statistics& s = entry->second;
    ++s.RequestNum;
    if (duration > s.MaxTime) s.MaxTime = duration;
    if (duration < s.MinTime) s.MinTime = duration;
    s.TotalTime += duration;
    return;
  }
  // Checked only for a new path, so known paths keep counting after the table is full; a zero or
  // negative LengthLimit disables the check.
  if (LengthLimit > 0 && static_cast<int64_t>(urlmap.size()) >= LengthLimit) {
    ++refused_;
    return;
  }
  Statistics first = fresh();
  urlmap[std::move(path)].emplace(std::move(method), std::move(first));
}

StatisticsTable URLMap::GetMap() const {
  StatisticsTable t;
  t.Fields = {"requestUrl", "method", "times", "used", "max used", "min used", "avg used"};
  // A shared lock, so several pages can build tables at once while writers wait.
  std::shared_lock guard(lock);
  for (const auto& [path, methods] : urlmap) {
    for (const auto& [method, s] : methods) {
      auto timeCell = [](std::chrono::nanoseconds d) {
        // Order holds the raw nanoseconds so the page can sort times numerically rather than by
        // their text.
        return StatisticsCell{Sprintf("%-16s", toS(d)), true, static_cast<int64_t>(d.count())};
      };
      // Integer division truncates: 10 ms over 3 requests gives 3,333,333 ns.
      std::chrono::nanoseconds avg{s.RequestNum > 0 ? s.TotalTime.count() / s.RequestNum : 0};
      t.Data.push_back({
          StatisticsCell{Sprintf("%-50s", path)},
          StatisticsCell{Sprintf("%-10s", method)},
          StatisticsCell{Sprintf("% -16d", s.RequestNum)},
          timeCell(s.TotalTime),
          timeCell(s.MaxTime),
          timeCell(s.MinTime),
          timeCell(avg),
      });
    }
  }
  return t;
}

bool URLMap::Find(std::string_view path, std::string_view method, Statistics& out) const {
  std::shared_lock guard(lock);
  // Cut the same way as when recording, so a long path finds the row it was recorded under.
  auto p = urlmap.find(RecordedText(path, kMaxRecordedPath));
  if (p == urlmap.end()) return false;
  auto m = p->second.find(RecordedText(method, kMaxRecordedMethod));
  if (m == p->second.end()) return false;
  out = m->second;
  return true;
}

uint64_t URLMap::Refused() const {
  std::shared_lock guard(lock);
  return refused_;
}

}  // namespace tavro::toolbox
