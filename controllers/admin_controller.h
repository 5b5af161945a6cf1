#pragma once
// Base of the administrator area: visitors who are not the administrator are sent to the login
// page before any action runs.
#include <boost/describe/class.hpp>

#include "controllers/base_controller.h"

namespace controllers {

class AdminController : public BaseController, public Checker {
 public:
  // Redirects to "/login" (302) unless the request carries the administrator login.
  void CheckLogin() override;

 protected:
  // For actions that change data: when the browser marks the request as sent from another site
  // (FromAnotherSite), answers with a redirect to "/me" and returns true; the action must then
  // change nothing.
  bool RefuseCrossSite();

  BOOST_DESCRIBE_CLASS(AdminController, (BaseController), (), (), ())
};

}  // namespace controllers
