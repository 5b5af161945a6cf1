/*
 * Turns a system-clock time point into local-time texts. SplitLocal separates the whole seconds,
 * which localtime_r breaks into calendar fields, from the nanoseconds left over, and both
 * formatters print from those parts.
 */
#include "tavro/logs/time_format.h"

#include <cstdio>
#include <ctime>

#include "tavro/logs/time_parts.h"

namespace tavro::logs {

LocalParts SplitLocal(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto secs = floor<seconds>(t);
  LocalParts p;
  // t minus its floor, so always within [0, 1e9) ns, even for times before the epoch.
  p.nanos = duration_cast<nanoseconds>(t - secs).count();
  std::time_t tt = system_clock::to_time_t(time_point_cast<system_clock::duration>(secs));
  localtime_r(&tt, &p.tm);
  return p;
}

void AppendTimeHeader(std::string& out, std::chrono::system_clock::time_point t) {
  LocalParts p = SplitLocal(t);
  char buf[48];
  // Milliseconds truncate: 42,999,999 ns prints as ".042".
  int n = std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d.%03d ",
                        p.tm.tm_year + 1900, p.tm.tm_mon + 1, p.tm.tm_mday, p.tm.tm_hour,
                        p.tm.tm_min, p.tm.tm_sec, static_cast<int>(p.nanos / 1000000));
  out.append(buf, static_cast<std::size_t>(n));
}

std::string FormatRFC3339Nano(std::chrono::system_clock::time_point t) {
  LocalParts p = SplitLocal(t);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.tm.tm_year + 1900,
                        p.tm.tm_mon + 1, p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
  std::string out(buf, static_cast<std::size_t>(n));
  if (p.nanos > 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09ld", static_cast<long>(p.nanos));
    // For 42,000,000 ns, frac is ".042000000" and trimming leaves ".042"; nanos > 0 keeps a
    // nonzero digit, so the dot is never left alone.
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  long off = p.tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    char zone[48];
    long a = off < 0 ? -off : off;
    // An offset of -18000 s gives a = 18000, hours 5, minutes 0, so "-05:00"; leftover seconds of
    // the offset are dropped.
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600,
                  (a / 60) % 60);
    out += zone;
  }
  return out;
}

}  // namespace tavro::logs
