#pragma once
// Whether the blog's database answers the stores' reads. The log says once, with the reason,
// when reads start failing, and once when they succeed again: an outage under load is two lines,
// not one per request.
#include <chrono>

#include "tavro/base/error.h"

namespace models::health {

using Clock = std::chrono::steady_clock;

// The outcome of a read that started at `start`. A read that started before the last change of
// state (a slow one from before the outage or before the recovery) changes nothing.
void Answered(Clock::time_point start);
void Failed(Clock::time_point start, const tavro::Error& err);

// True from a failed read until a read started after it succeeds.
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
