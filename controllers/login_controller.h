#pragma once
// Login and logout of the single administrator; the login lives in two cookies only.
#include <boost/describe/class.hpp>

#include "controllers/base_controller.h"

namespace controllers {

class LoginController : public BaseController {
 public:
  // GET /login: the login page.
  void Login();
  // POST /login: checks "name" and "password" and answers in plain text; on success sets the
  // cookies "bb_name" and "bb_password" (30 days, HttpOnly, SameSite=Lax). After 10 wrong names
  // or passwords from one client within 15 minutes it answers 429 with Retry-After instead, until
  // the oldest of them is 15 minutes old; a success clears the count. The client is the peer, or
  // behind a proxy of trusted_proxies the address X-Forwarded-For names.
  void DoLogin();
  // GET /logout: expires both cookies and redirects to "/".
  void Logout();

  BOOST_DESCRIBE_CLASS(LoginController, (BaseController), (Login, DoLogin, Logout), (), ())
};

}  // namespace controllers
