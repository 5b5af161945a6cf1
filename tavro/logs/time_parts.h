#pragma once
// Internal: a time point split into local calendar fields.
#include <chrono>
#include <cstdint>
#include <ctime>

namespace tavro::logs {

struct LocalParts {
  std::tm tm{};
  std::int64_t nanos = 0;  // within the second
};

LocalParts SplitLocal(std::chrono::system_clock::time_point t);

}  // namespace tavro::logs
