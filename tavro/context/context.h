#pragma once
// The request context: one per request in flight, taken from a pool by the dispatch and reset
// for each request. Filters, controllers, error pages and the static step all work through it.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "tavro/base/error.h"
#include "tavro/context/cookie.h"
#include "tavro/context/data.h"
#include "tavro/context/input.h"
#include "tavro/context/output.h"
#include "tavro/context/panic.h"
#include "tavro/context/response.h"
#include "tavro/http/request.h"
#include "tavro/http/response_writer.h"

namespace tavro::context {

class Context;

// A controller method result that knows how to answer on its own.
class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual void Render(Context& ctx) = 0;
};

// What a controller method may return: nothing, a renderer, an error, or a value sent as JSON.
using MethodResult = std::variant<std::monostate, std::shared_ptr<Renderer>, Error, DataValue>;

class Context {
 public:
  Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  TavroInput Input;
  TavroOutput Output;
  // The current request; null while the context rests in its pool.
  http::Request* Request = nullptr;
  // The wrapper every response of this request goes through.
  Response ResponseWriter;

  // Binds the context to a new request: wrapper pointed at `w` with status 0 and not started,
  // input and output reset, XSRF token cleared. EnableGzip, RunMethod and RunController are
  // left for the dispatch to set.
  void Reset(http::ResponseWriter& w, http::Request& r);
  // Forgets the request and writer, so nothing of a finished request stays reachable.
  void Release();

  // Redirects with `status` to `localurl` (relative targets resolved against the request path).
  void Redirect(int status, std::string_view localurl);
  // Sets the pending status and stops the handler with `body` as the raised text.
  [[noreturn]] void Abort(int status, const std::string& body);
  // Writes body bytes through the wrapper; the server picks the content type from them.
  void WriteString(std::string_view content);
  std::string GetCookie(std::string_view key) const { return Input.Cookie(key); }
  void SetCookie(std::string_view name, std::string_view value, std::initializer_list<CookieArg> others = {}) {
    Output.Cookie(name, value, others);
  }
  void SetCookie(std::string_view name, std::string_view value, std::span<const CookieArg> others) {
    Output.Cookie(name, value, others);
  }

  // The value of a cookie signed with `secret`; nothing when absent, malformed or forged.
  std::optional<std::string> GetSecureCookie(std::string_view secret, std::string_view key) const;
  // Sets a cookie holding `value` signed with `secret`.
  void SetSecureCookie(std::string_view secret, std::string_view name, std::string_view value,
                       std::span<const CookieArg> others);
  void SetSecureCookie(std::string_view secret, std::string_view name, std::string_view value,
                       std::initializer_list<CookieArg> others = {}) {
    SetSecureCookie(secret, name, value, std::span<const CookieArg>(others.begin(), others.size()));
  }

  // The request's XSRF token: fixed once per request; taken from the "_xsrf" cookie signed with
  // `key`, or newly drawn and stored in that cookie with max age `expire`.
  std::string XSRFToken(std::string_view key, int64_t expire);
  // True when the submitted token ("_xsrf" value, X-Xsrftoken or X-Csrftoken header) equals
  // the request's token; otherwise stops the handler with status 403.
  bool CheckXSRFCookie();

  // Answers with a controller method's result: a renderer renders, an error answers 500 with
  // its text, a non-null value is sent as JSON; nothing is written for an empty result.
  void RenderMethodResult(const MethodResult& result);

 private:
  std::string xsrfToken_;
};

}  // namespace tavro::context
