#include "tavro/toolbox/statistics.h"

#include <mutex>

#include "tavro/base/sprintf.h"
#include "tavro/toolbox/units.h"

namespace tavro::toolbox {

URLMap StatisticsMap;

void URLMap::AddStatistics(std::string_view method, std::string_view path, std::string_view controller,
                           std::chrono::nanoseconds duration) {
  std::unique_lock guard(lock);
  addLocked(method, path, controller, duration);
}

void URLMap::AddAll(const std::vector<RequestRecord>& records) {
  std::unique_lock guard(lock);
  for (const RequestRecord& r : records) addLocked(r.Method, r.Path, r.Controller, r.Duration);
}

void URLMap::addLocked(std::string_view method, std::string_view path, std::string_view controller,
                       std::chrono::nanoseconds duration) {
  auto fresh = [&] {
    Statistics s;
    s.RequestURL = std::string(path);
    s.RequestController = std::string(controller);
    s.RequestNum = 1;
    s.MinTime = s.MaxTime = s.TotalTime = duration;
    return s;
  };
  auto known = urlmap.find(std::string(path));
  if (known != urlmap.end()) {
    auto& methods = known->second;
    auto entry = methods.find(std::string(method));
    if (entry == methods.end()) {
      methods.emplace(std::string(method), fresh());
      return;
    }
    Statistics& s = entry->second;
    ++s.RequestNum;
    if (duration > s.MaxTime) s.MaxTime = duration;
    if (duration < s.MinTime) s.MinTime = duration;
    s.TotalTime += duration;
    return;
  }
  if (LengthLimit > 0 && static_cast<int64_t>(urlmap.size()) >= LengthLimit) return;
  urlmap[std::string(path)].emplace(std::string(method), fresh());
}

StatisticsTable URLMap::GetMap() const {
  StatisticsTable t;
  t.Fields = {"requestUrl", "method", "times", "used", "max used", "min used", "avg used"};
  std::shared_lock guard(lock);
  for (const auto& [path, methods] : urlmap) {
    for (const auto& [method, s] : methods) {
      auto timeCell = [](std::chrono::nanoseconds d) {
        return StatisticsCell{Sprintf("%-16s", toS(d)), true, static_cast<int64_t>(d.count())};
      };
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
  auto p = urlmap.find(std::string(path));
  if (p == urlmap.end()) return false;
  auto m = p->second.find(std::string(method));
  if (m == p->second.end()) return false;
  out = m->second;
  return true;
}

}  // namespace tavro::toolbox
