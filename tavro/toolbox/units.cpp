/*
 * Formats byte counts with binary units and durations with a unit chosen by magnitude, each as a
 * short string with two decimals above the smallest unit.
 */
#include "tavro/toolbox/units.h"

#include "tavro/base/sprintf.h"

namespace tavro::toolbox {

std::string toH(uint64_t bytes) {
  constexpr uint64_t K = 1024;
  // For example, 1536 bytes gives "1.50K".
  if (bytes < K) return Sprintf("%dB", bytes);
  if (bytes < K * K) return Sprintf("%.2fK", static_cast<double>(bytes) / K);
  if (bytes < K * K * K) return Sprintf("%.2fM", static_cast<double>(bytes) / (K * K));
  return Sprintf("%.2fG", static_cast<double>(bytes) / (K * K * K));
}

std::string toS(std::chrono::nanoseconds d) {
  const auto n = static_cast<double>(d.count());
  // Zero prints as "0" with no unit. A negative duration is below one microsecond and prints in
  // nanoseconds.
  if (d.count() == 0) return "0";
  if (d < std::chrono::microseconds(1)) return Sprintf("%.2fns", n);
  if (d < std::chrono::milliseconds(1)) return Sprintf("%.2fus", n / 1e3);
  if (d < std::chrono::seconds(1)) return Sprintf("%.2fms", n / 1e6);
  if (d < std::chrono::minutes(1)) return Sprintf("%.2fs", n / 1e9);
  // For example, 90 seconds gives 90e9 / 60e9, printed as "1.50m".
  if (d < std::chrono::hours(1)) return Sprintf("%.2fm", n / 60e9);
  return Sprintf("%.2fh", n / 3600e9);
}

}  // namespace tavro::toolbox
