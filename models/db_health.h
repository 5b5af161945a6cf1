#pragma once
// Whether the blog's database answers the stores' reads. The log says once, with the reason,
// when reads start failing, and once when they have worked again for a while: an outage under
// load is two lines, not one per request, and a failure that hits some reads only (one broken
// table) does not make the two lines alternate with every request.
#include <chrono>

#include "tavro/base/error.h"

namespace models::health {

using Clock = std::chrono::steady_clock;

// A read that starts this long after the last failed one started and succeeds ends the failing.
inline constexpr std::chrono::seconds kQuiet{1};

// The outcome of a read that started at `start`. Reads that started before the last change of
// state (slow ones from before the outage or before the recovery) change nothing.
void Answered(Clock::time_point start);
void Failed(Clock::time_point start, const tavro::Error& err);

// True from a failed read until a read started kQuiet after the last failed one succeeds.
bool Failing();

// Reports the outcome of a read that started at `start` and passes its result on. Callers turn
// "no such row" into a value first: only database failures count.
template <class T>
tavro::Result<T> Watch(Clock::time_point start, tavro::Result<T> r) {
  if (r.ok()) Answered(start);
  else Failed(start, r.error());
  return r;
}

}  // namespace models::health
