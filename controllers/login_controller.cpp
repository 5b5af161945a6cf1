#include "controllers/login_controller.h"

#include <string>

#include "g/g.h"
#include "tavro/context/cookie.h"

namespace controllers {

namespace {

constexpr int64_t kLoginMaxAge = 2592000;  // 30 days

// A login cookie: kept from page scripts and from cross-site subrequests.
std::string LoginCookie(std::string_view name, std::string_view value) {
  std::string text = tavro::context::CookieText(name, value, {kLoginMaxAge, "/", nullptr, false, true});
  text += "; SameSite=Lax";
  return text;
}

}  // namespace

void LoginController::Login() { TplName = "login/login.html"; }

void LoginController::DoLogin() {
  std::string name = GetString("name");
  if (name.empty()) return Reply("name is blank");
  std::string password = GetString("password");
  if (password.empty()) return Reply("password is blank");
  std::string digest = g::Sha384Hex(password);
  if (!SecretEquals(name, g::RootName)) return Reply("name is incorrect");
  if (!SecretEquals(digest, g::RootPass)) return Reply("password is incorrect");
  auto& header = Ctx->ResponseWriter.Header();
  header.Add("Set-Cookie", LoginCookie("bb_name", g::RootName));
  header.Add("Set-Cookie", LoginCookie("bb_password", g::RootPass));
  Reply("login success");
}

void LoginController::Logout() {
  // Expired with empty values: this page answers anyone, and the password cookie's value is
  // the login credential itself.
  auto& header = Ctx->ResponseWriter.Header();
  header.Add("Set-Cookie", "bb_name=; Max-Age=0; Path=/;");
  header.Add("Set-Cookie", "bb_password=; Max-Age=0; Path=/;");
  Ctx->Redirect(302, "/");
}

}  // namespace controllers
