/*
 * Picks the admin layout and template for the administrator start page.
 */
#include "controllers/me_controller.h"

namespace controllers {

void MeController::Default() {
  Layout = "layout/admin.html";
  TplName = "me/default.html";
}

}  // namespace controllers
