#include "controllers/admin_controller.h"

#include "controllers/response_headers.h"

namespace controllers {

void AdminController::CheckLogin() {
  // Whatever path led here, the administrator's pages are never framed.
  DenyFraming(*Ctx);
  if (!IsAdmin) Ctx->Redirect(302, "/login");
}

bool AdminController::RefuseCrossSite() {
  if (!FromAnotherSite()) return false;
  Ctx->Redirect(302, "/me");
  return true;
}

}  // namespace controllers
