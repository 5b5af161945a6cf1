#include "controllers/unavailable.h"

namespace controllers {

void Unavailable(tavro::Controller& c) {
  // Long enough for a restarted database to come back, short enough for a crawler's next visit.
  constexpr const char* kRetryAfterSeconds = "30";
  c.Ctx->Output.Header("Retry-After", kRetryAfterSeconds);
  c.Abort("503");
}

}  // namespace controllers
