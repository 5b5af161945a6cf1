#include "controllers/login_controller.h"

#include <string>

#include "g/g.h"
#include "tavro/context/cookie.h"
#include "tavro/http/responses.h"
#include "tavro/logs/log.h"
#include "util/client_address.h"
#include "util/login_throttle.h"

namespace controllers {

namespace {

constexpr int64_t kLoginMaxAge = 2592000;  // 30 days

// A login cookie: kept from page scripts and from cross-site subrequests.
std::string LoginCookie(std::string_view name, std::string_view value) {
  std::string text = tavro::context::CookieText(name, value, {kLoginMaxAge, "/", nullptr, false, true});
  text += "; SameSite=Lax";
  return text;
}

// Failed logins of the process, per client address.
util::LoginThrottle& Throttle() {
  static util::LoginThrottle throttle;
  return throttle;
}

}  // namespace

void LoginController::Login() { TplName = "login/login.html"; }

void LoginController::DoLogin() {
  // Guessing is slowed per client: past the limit nothing is checked until the wait is over.
  const std::string client =
      util::ClientAddress(Ctx->Request->RemoteAddr, Ctx->Request->Header.Values("X-Forwarded-For"), g::TrustedProxies);
  if (auto wait = Throttle().RetryAfter(client); wait.count() > 0) {
    Ctx->ResponseWriter.Header().Set("Retry-After", std::to_string(wait.count()));
    tavro::http::ErrorResponse(Ctx->ResponseWriter, "too many failed logins; try again later", 429);
    return;
  }
  std::string name = GetString("name");
  if (name.empty()) return Reply("name is blank");
  std::string password = GetString("password");
  if (password.empty()) return Reply("password is blank");
  std::string digest = g::Sha384Hex(password);
  const bool nameOk = SecretEquals(name, g::RootName);
  if (!nameOk || !SecretEquals(digest, g::RootPass)) {
    if (Throttle().Failed(client)) {
      tavro::logs::Warn("login: too many failed attempts from %s; it waits until the oldest is 15 minutes old", client);
    }
    return Reply(nameOk ? "password is incorrect" : "name is incorrect");
  }
  Throttle().Succeeded(client);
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
