#pragma once
// Pages whose database failed: they answer 503 with Retry-After through the error page, never
// 404, since what they show may well exist.
#include <utility>

#include "tavro/base/error.h"
#include "tavro/controller.h"

namespace controllers {

// Stops the request with status 503, a Retry-After header and the 503 error page.
[[noreturn]] void Unavailable(tavro::Controller& c);

// The value of a store lookup; Unavailable(c) when the database failed.
template <class T>
T Found(tavro::Controller& c, tavro::Result<T> lookup) {
  if (!lookup.ok()) Unavailable(c);
  return std::move(*lookup);
}

}  // namespace controllers
