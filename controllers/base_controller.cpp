#include "controllers/base_controller.h"

#include <openssl/crypto.h>

#include "g/g.h"
#include "tavro/logs/escape.h"
#include "tavro/logs/log.h"
#include "tavro/context/panic.h"
#include "util/cross_site.h"
#include "util/notice_file.h"

namespace controllers {

namespace {

// The notice file's first bytes; a missing or unreadable file stops the request.
std::string ReadFlag() {
  auto notice = util::notice_file::Read("flag", 100);
  if (!notice.error.empty()) throw tavro::context::Panic(notice.error);
  return std::move(notice.text);
}

// A setting every page shows, as a template value this thread made once: pages share its text
// instead of copying it. Made again when the setting changed (tests set them between starts).
const tavro::tmpl::Value& Shown(const std::string& setting, tavro::tmpl::Value& made) {
  if (made.kind() != tavro::tmpl::Kind::String || made.str() != setting) made = tavro::tmpl::Value(setting);
  return made;
}

}  // namespace

bool SecretEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void BaseController::Prepare() {
  thread_local tavro::tmpl::Value logo, title, resume, rootName, rootEmail;
  Data["BlogLogo"] = Shown(g::BlogLogo, logo);
  Data["BlogTitle"] = Shown(g::BlogTitle, title);
  Data["BlogResume"] = Shown(g::BlogResume, resume);
  Data["RootName"] = Shown(g::RootName, rootName);
  Data["RootEmail"] = Shown(g::RootEmail, rootEmail);
  Data["FlagData"] = ReadFlag();
  AssignIsAdmin();
  if (auto* checker = dynamic_cast<Checker*>(AppController)) checker->CheckLogin();
}

void BaseController::AssignIsAdmin() {
  std::string name = Ctx->GetCookie("bb_name");
  std::string password = Ctx->GetCookie("bb_password");
  if (name.empty() || password.empty()) {
    IsAdmin = false;
    return;
  }
  // Both compared in full so the time does not tell which one was wrong.
  bool nameOk = SecretEquals(name, g::RootName);
  bool passOk = SecretEquals(password, g::RootPass);
  IsAdmin = nameOk && passOk;
  Data["IsAdmin"] = IsAdmin;
}

int64_t BaseController::GetIntWithDefault(std::string_view paramKey, int64_t defaultVal) const {
  if (GetString(paramKey).empty()) return defaultVal;
  auto v = GetInt(paramKey);
  return v.err ? defaultVal : v.value;
}

std::shared_ptr<util::paginator::Paginator> BaseController::SetPaginator(int64_t per, int64_t nums) {
  auto p = util::paginator::NewPaginator(*Ctx->Request, per, nums);
  Data["paginator"] = tavro::tmpl::Value(std::shared_ptr<const tavro::tmpl::Object>(p));
  return p;
}

void BaseController::JsStorage(std::string_view action, std::string_view key, const std::vector<std::string>& values) {
  std::string value;
  value.reserve(action.size() + key.size() + 8);
  value.append(action).append(":::").append(key);
  if (!values.empty()) value.append(":::").append(values.front());
  Ctx->SetCookie("JsStorage", value, {int64_t{2147483647}, "/"});
}

void BaseController::Reply(std::string_view text) { Ctx->WriteString(text); }

bool BaseController::FromAnotherSite() const {
  const auto& in = Ctx->Input;
  std::string_view site = in.Header("Sec-Fetch-Site"), origin = in.Header("Origin");
  if (!util::site::IsCrossSite(site, origin, g::BlogUrl, Ctx->Request->Host)) return false;
  // Only requests with the administrator's cookies get here: either a forgery or a proxy whose
  // address blog_url does not name, which would otherwise look like saves failing for no reason.
  tavro::logs::Warn("refused a change marked as sent from another site: Sec-Fetch-Site \"" +
                    tavro::logs::EscapeControls(site.substr(0, 100)) + "\", Origin \"" +
                    tavro::logs::EscapeControls(origin.substr(0, 200)) +
                    "\"; behind a proxy, set blog_url to the address the browsers use");
  return true;
}

}  // namespace controllers

namespace controllers {

bool FitsTextColumn(std::string_view text) {
  std::size_t chars = 0;
  for (unsigned char c : text) {
    if (c >= 0xF0) return false;       // lead byte of a four-byte sequence
    if ((c & 0xC0) != 0x80) ++chars;   // count lead bytes only
  }
  return chars <= 255;
}

}  // namespace controllers
