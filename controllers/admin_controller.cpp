#include "controllers/admin_controller.h"

#include <cctype>
#include <string>

namespace controllers {

namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// "host:port" without the scheme's default port, so "http://a" and "a:80" compare equal.
std::string_view WithoutDefaultPort(std::string_view authority, std::string_view scheme) {
  auto strip = [&](std::string_view suffix) {
    if (authority.size() > suffix.size() && authority.substr(authority.size() - suffix.size()) == suffix) {
      authority.remove_suffix(suffix.size());
    }
  };
  if (scheme == "http") strip(":80");
  if (scheme == "https") strip(":443");
  return authority;
}

}  // namespace

bool IsCrossSiteRequest(std::string_view secFetchSite, std::string_view origin, std::string_view host) {
  if (secFetchSite == "cross-site" || secFetchSite == "same-site") return true;
  if (origin.empty()) return false;
  // Browsers send "null" for opaque origins (sandboxed frames, data: documents): not ours.
  std::size_t sep = origin.find("://");
  if (sep == std::string_view::npos) return true;
  std::string_view scheme = origin.substr(0, sep);
  std::string_view authority = origin.substr(sep + 3);
  if (std::size_t slash = authority.find('/'); slash != std::string_view::npos) authority = authority.substr(0, slash);
  std::string_view a = WithoutDefaultPort(authority, scheme);
  return !(EqualFold(a, WithoutDefaultPort(host, scheme)) || EqualFold(a, host));
}

void AdminController::CheckLogin() {
  if (!IsAdmin) Ctx->Redirect(302, "/login");
}

bool AdminController::RefuseCrossSite() {
  const auto& in = Ctx->Input;
  if (!IsCrossSiteRequest(in.Header("Sec-Fetch-Site"), in.Header("Origin"), Ctx->Request->Host)) return false;
  Ctx->Redirect(302, "/me");
  return true;
}

}  // namespace controllers
