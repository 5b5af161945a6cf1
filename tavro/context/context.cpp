/*
 * Binds a pooled context to one request and routes its helpers through Input, Output and the
 * response wrapper. Abort sets the pending status and throws Panic, so callers such as
 * CheckXSRFCookie never run past it. The XSRF token is cached in xsrfToken_ for the request and
 * cleared by Reset; CheckXSRFCookie compares against that cache, so without an earlier XSRFToken
 * call in the same request any submitted token fails with 403.
 */
#include "tavro/context/context.h"

#include <openssl/crypto.h>

#include "tavro/context/securecookie.h"
#include "tavro/context/xsrf.h"
#include "tavro/http/responses.h"

namespace tavro::context {

Context::Context() {
  Input.Ctx = this;
  Output.Ctx = this;
}

void Context::Reset(http::ResponseWriter& w, http::Request& r) {
  Request = &r;
  ResponseWriter.reset(w);
  Input.Reset(this);
  Output.Reset(this);
  xsrfToken_.clear();
}

// Only Input is reset here; Output keeps its state until the next Reset.
void Context::Release() {
  Request = nullptr;
  ResponseWriter.Writer = nullptr;
  Input.Reset(this);
}

void Context::Redirect(int status, std::string_view localurl) {
  http::Redirect(ResponseWriter, *Request, localurl, status);
}

void Context::Abort(int status, const std::string& body) {
  Output.SetStatus(status);
  throw Panic(body);
}

void Context::WriteString(std::string_view content) { (void)ResponseWriter.Write(content); }

std::optional<std::string> Context::GetSecureCookie(std::string_view secret, std::string_view key) const {
  std::string value = Input.Cookie(key);
  if (value.empty()) return std::nullopt;
  return DecodeSecureCookie(secret, value);
}

void Context::SetSecureCookie(std::string_view secret, std::string_view name, std::string_view value,
                              std::span<const CookieArg> others) {
  Output.Cookie(name, EncodeSecureCookie(secret, value), others);
}

std::string Context::XSRFToken(std::string_view key, int64_t expire) {
  // Cached per request: later calls return the same token and set the cookie at most once.
  if (!xsrfToken_.empty()) return xsrfToken_;
  if (auto token = GetSecureCookie(key, "_xsrf")) {
    xsrfToken_ = std::move(*token);
  } else {
    // A missing or unverifiable cookie gets a fresh token; `expire` is passed as the max-age
    // option, so 3600 adds Expires and Max-Age=3600 while 0 adds neither.
    xsrfToken_ = NewXSRFToken();
    SetSecureCookie(key, "_xsrf", xsrfToken_, {expire});
  }
  return xsrfToken_;
}

bool Context::CheckXSRFCookie() {
  std::string token = Input.Query("_xsrf");
  if (token.empty()) token = Input.Header("X-Xsrftoken");
  if (token.empty()) token = Input.Header("X-Csrftoken");
  if (token.empty()) Abort(403, "'_xsrf' argument missing from POST");
  // Compared in constant time so the response time tells nothing about the token.
  bool same = token.size() == xsrfToken_.size() &&
              CRYPTO_memcmp(token.data(), xsrfToken_.data(), token.size()) == 0;
  // A token of another length fails here without any bytes being compared.
  if (!same) Abort(403, "XSRF cookie does not match POST argument");
  return true;
}

void Context::RenderMethodResult(const MethodResult& result) {
  if (const auto* r = std::get_if<std::shared_ptr<Renderer>>(&result)) {
    if (*r) (*r)->Render(*this);
  } else if (const auto* e = std::get_if<Error>(&result)) {
    if (*e) http::ErrorResponse(ResponseWriter, e->message(), 500);
  } else if (const auto* v = std::get_if<DataValue>(&result)) {
    if (!v->is_nil()) (void)Output.JSON(*v, false, false);
  }
}

}  // namespace tavro::context
