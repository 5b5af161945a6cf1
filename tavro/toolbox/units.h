#pragma once
// Number formats of the monitor pages.
#include <chrono>
#include <cstdint>
#include <string>

namespace tavro::toolbox {

// Byte count: "512B", "1.50K", "2.00M", "3.25G".
std::string toH(uint64_t bytes);
// Duration: "0", then "12.00ns", "3.50us", "1.25ms", "2.00s", "1.50m", "2.00h" (two decimals).
std::string toS(std::chrono::nanoseconds d);

}  // namespace tavro::toolbox
