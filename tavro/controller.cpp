/*
 * Implements the controller base's defaults and helpers on top of the request context. Init resets
 * the per-request settings and binds Data to the context's data map, so templates and the JSON,
 * JSONP and XML output read the values the handler stored. Rendering derives a template name when
 * none is set, passes the templates to BuildTemplate in dev run mode, and executes the page and
 * then, when a layout is set, each section and the layout. Aborts stop the handler by throwing
 * either a Panic carrying an error-table key or ErrAbort. Reverse routing goes through the one
 * function installed by SetURLForFunc.
 */
#include "tavro/controller.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "tavro/config.h"
#include "tavro/context/panic.h"
#include "tavro/error.h"
#include "tavro/http/responses.h"
#include "tavro/logs/log.h"
#include "tavro/view_engine.h"

namespace tavro {

namespace {

// A function-local static is built on first call, so SetURLForFunc does not depend on the
// initialisation order of other files.
URLForFunc& urlForFunc() {
  static URLForFunc fn;
  return fn;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // Bytes are cast to unsigned char before tolower, keeping bytes above 127 out of the negative
  // values tolower must not get.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

void methodNotAllowed(context::Context* ctx) {
  http::ErrorResponse(ctx->ResponseWriter, "Method Not Allowed", 405);
}

}  // namespace

void SetURLForFunc(URLForFunc fn) { urlForFunc() = std::move(fn); }

void Controller::Init(context::Context* ctx, const std::string& controllerName, const std::string& actionName,
                      ControllerInterface* app) {
  // A name set or derived earlier does not carry into this request's rendering; ViewPath,
  // TplPrefix and LayoutSections are left as they are.
  Layout.clear();
  TplName.clear();
  this->controllerName = controllerName;
  this->actionName = actionName;
  Ctx = ctx;
  AppController = app;
  TplExt = "tpl";
  EnableRender = true;
  EnableXSRF = true;
  // Data wraps the context's own data map, so values stored through Data and through
  // Ctx->Input.Data() are the same entries.
  Data = context::DataRef(&ctx->Input.Data());
  // HandlerFunc finds only functions Mapping stored after this Init.
  methodMapping.clear();
}

void Controller::Get() { methodNotAllowed(Ctx); }
void Controller::Post() { methodNotAllowed(Ctx); }
void Controller::Delete() { methodNotAllowed(Ctx); }
void Controller::Put() { methodNotAllowed(Ctx); }
// HEAD asks what GET would answer, and every HTTP server must support both: a controller without
// a HEAD operation of its own answers it with Get, whose body the response writer leaves out.
void Controller::Head() { Get(); }
void Controller::Patch() { methodNotAllowed(Ctx); }
void Controller::Options() { methodNotAllowed(Ctx); }

void Controller::Mapping(const std::string& method, std::function<void()> fn) {
  // A second Mapping under the same name replaces the first.
  methodMapping.insert_or_assign(method, std::move(fn));
}

bool Controller::HandlerFunc(const std::string& fnname) {
  auto it = methodMapping.find(fnname);
  if (it == methodMapping.end()) return false;
  it->second();
  return true;
}

Error Controller::Render() {
  if (!EnableRender) return {};
  auto page = RenderBytes();
  if (!page) return page.error();
  // A Content-Type the handler already set is kept.
  if (Ctx->ResponseWriter.Header().Get("Content-Type").empty()) {
    Ctx->Output.Header("Content-Type", "text/html; charset=utf-8");
  }
  return Ctx->Output.Body(std::move(*page));
}

Result<std::string> Controller::RenderBytes() {
  // Example: controller "MainController", action "Get" and TplExt "tpl" give
  // "maincontroller/get.tpl".
  if (TplName.empty()) TplName = lower(controllerName) + "/" + lower(actionName) + "." + TplExt;
  // The prefix applies to a derived name and an explicitly set one alike.
  if (!TplPrefix.empty()) TplName = TplPrefix + TplName;
  return renderTemplates();
}

Result<std::string> Controller::renderTemplates() {
  const std::string& viewPath = ViewPath.empty() ? BConfig.WebConfig.ViewsPath : ViewPath;
  // Only in dev mode are the page, the layout and each non-empty section template passed to
  // BuildTemplate before executing.
  if (BConfig.RunMode == "dev") {
    std::vector<std::string> files{TplName};
    if (!Layout.empty()) {
      files.push_back(Layout);
      // Section templates are included only when a layout is set, since only the layout path
      // executes them.
      for (const auto& [key, name] : LayoutSections) {
        if (!name.empty()) files.push_back(name);
      }
    }
    // The views log a failed rebuild and keep the last good build.
    (void)BuildTemplate(viewPath, files);
  }
  std::string buf;
  if (Error err = ExecuteViewPathTemplate(buf, TplName, viewPath, Data.Map())) return err;
  // Without a layout, the page template's output is the whole page.
  if (Layout.empty()) return buf;

  // The page output is stored under LayoutContent before the sections run, so the sections and the
  // layout can all use it.
  Data["LayoutContent"] = context::HTMLValue(std::move(buf));
  for (const auto& [key, name] : LayoutSections) {
    // A section mapped to an empty name still sets its key, to an empty string, so the layout
    // finds the key.
    if (name.empty()) {
      Data[key] = "";
      continue;
    }
    std::string section;
    // Each section sees the data filled so far: LayoutContent and the sections whose keys sort
    // before its own.
    if (Error err = ExecuteViewPathTemplate(section, name, viewPath, Data.Map())) return err;
    Data[key] = context::HTMLValue(std::move(section));
  }
  std::string page;
  if (Error err = ExecuteViewPathTemplate(page, Layout, viewPath, Data.Map())) return err;
  return page;
}

std::string Controller::XSRFToken() {
  if (xsrfToken_.empty()) {
    // The controller's own lifetime wins when positive; the token is made once and cached in
    // xsrfToken_, so later calls reuse it whatever XSRFExpire becomes.
    int64_t expire = XSRFExpire > 0 ? XSRFExpire : BConfig.WebConfig.XSRFExpire;
    xsrfToken_ = Ctx->XSRFToken(BConfig.WebConfig.XSRFKey, expire);
  }
  return xsrfToken_;
}

bool Controller::CheckXSRFCookie() {
  if (!EnableXSRF) return true;
  return Ctx->CheckXSRFCookie();
}

std::string Controller::XSRFFormHTML() {
  // The token is HTML-escaped because it sits inside an attribute value.
  return "<input type=\"hidden\" name=\"_xsrf\" value=\"" + http::HTMLEscape(XSRFToken()) + "\" />";
}

void Controller::Redirect(std::string_view url, int code) { Ctx->Redirect(code, url); }

void Controller::Abort(const std::string& code) {
  // Example: "404" gives 404; "404x" parses only partly and "" not at all, and both give 200, with
  // the text still passed as the body.
  int status = 200;
  auto [p, ec] = std::from_chars(code.data(), code.data() + code.size(), status);
  if (ec != std::errc() || p != code.data() + code.size()) status = 200;
  CustomAbort(status, code);
}

void Controller::CustomAbort(int status, const std::string& body) {
  // For an error-table key the status is only recorded on the output, and the Panic carries the
  // key to the recovery step.
  if (ErrorMaps.find(body) != ErrorMaps.end()) {
    Ctx->Output.SetStatus(status);
    throw context::Panic(body);
  }
  // Otherwise status and body go straight to the writer, ignoring a write error, before ErrAbort
  // unwinds the handler.
  Ctx->ResponseWriter.WriteHeader(status);
  (void)Ctx->ResponseWriter.Write(body);
  throw ErrAbort;
}

void Controller::StopRun() { throw ErrAbort; }

std::string Controller::URLFor(std::string_view endpoint, const std::vector<std::string>& values) const {
  if (endpoint.empty()) return "";
  const URLForFunc& fn = urlForFunc();
  if (!fn) return "";
  // Example: in controller "MainController", ".Read" becomes "MainController.Read".
  if (endpoint.front() == '.') return fn(controllerName + std::string(endpoint), values);
  return fn(endpoint, values);
}

void Controller::ServeJSON(bool coding) {
  // Indentation is on in every run mode except "prod".
  bool hasIndent = BConfig.RunMode != "prod";
  // A missing key serialises a default-constructed DataValue.
  const context::DataValue* v = Data.Find("json");
  (void)Ctx->Output.JSON(v ? *v : context::DataValue(), hasIndent, coding);
}

void Controller::ServeJSONP() {
  bool hasIndent = BConfig.RunMode != "prod";
  const context::DataValue* v = Data.Find("jsonp");
  (void)Ctx->Output.JSONP(v ? *v : context::DataValue(), hasIndent);
}

void Controller::ServeXML() {
  bool hasIndent = BConfig.RunMode != "prod";
  const context::DataValue* v = Data.Find("xml");
  (void)Ctx->Output.XML(v ? *v : context::DataValue(), hasIndent);
}

void Controller::ServeFormatted() {
  std::string_view accept = Ctx->Input.Header("Accept");
  // Accept must match exactly; a list such as "application/xml, text/html" falls through to JSON.
  if (accept == "text/xml" || accept == "application/xml") {
    ServeXML();
  } else {
    ServeJSON();
  }
}

bool Controller::IsAjax() const { return Ctx->Input.IsAjax(); }

std::optional<std::string> Controller::GetSecureCookie(std::string_view secret, std::string_view key) const {
  return Ctx->GetSecureCookie(secret, key);
}

void Controller::SetSecureCookie(std::string_view secret, std::string_view name, std::string_view value,
                                 std::initializer_list<context::CookieArg> others) {
  Ctx->SetSecureCookie(secret, name, value, others);
}

}  // namespace tavro
