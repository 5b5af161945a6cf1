#pragma once
// The controller base: default behaviour for every operation the dispatch drives, plus what
// application controllers call (typed parameters, rendering, JSON/JSONP/XML, redirects, aborts,
// uploads, signed cookies, XSRF). Application controllers derive from it and override what they
// need; one controller object serves one request.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavro/base/error.h"
#include "tavro/context/context.h"
#include "tavro/context/data.h"
#include "tavro/controller_interface.h"
#include "tavro/http/multipart.h"
#include "tavro/http/request.h"
#include "tavro/http/values.h"

namespace tavro {

// A typed parameter: the value, and the failure when the text did not parse. On a range failure
// the value is the nearest limit of the type; on a syntax failure it is zero.
template <class T>
struct Parsed {
  T value{};
  Error err;
};

// Reverse routing, provided by the controller registry at start-up: "Controller.Method" and
// alternating key/value texts to a URL ("" when no route fits).
using URLForFunc = std::function<std::string(std::string_view endpoint, const std::vector<std::string>& values)>;
// Installs the reverse routing used by Controller::URLFor. Start-up only.
void SetURLForFunc(URLForFunc fn);

class Controller : public ControllerInterface {
 public:
  Controller() = default;
  // A registered controller is copied for each request.
  Controller(const Controller&) = default;
  Controller& operator=(const Controller&) = default;

  // The request context; set by Init.
  context::Context* Ctx = nullptr;
  // The request's data map (the very map of Ctx->Input.Data()); set by Init.
  context::DataRef Data;
  // The application's own controller object; set by Init.
  ControllerInterface* AppController = nullptr;
  // Template to render, relative to the view path ("article/read.html").
  std::string TplName;
  // Template directory; empty means the ViewsPath setting.
  std::string ViewPath;
  // Layout template; empty means none.
  std::string Layout;
  // Data key to template name, rendered into the data before the layout.
  std::map<std::string, std::string> LayoutSections;
  // Put in front of TplName when rendering.
  std::string TplPrefix;
  // Extension of a derived template name; "tpl" after Init.
  std::string TplExt;
  // When false, Render does nothing.
  bool EnableRender = true;
  // XSRF cookie lifetime in seconds; 0 or less means the XSRFExpire setting.
  int64_t XSRFExpire = 0;
  // When false, CheckXSRFCookie passes without looking.
  bool EnableXSRF = true;

  // --- driven by the dispatch
  // Empties Layout and TplName, stores the names, the context and the application object,
  // sets TplExt "tpl", EnableRender and EnableXSRF, binds Data, empties the method mapping.
  void Init(context::Context* ctx, const std::string& controllerName, const std::string& actionName,
            ControllerInterface* app) override;
  void Prepare() override {}
  void Finish() override {}
  void URLMapping() override {}
  // Each answers 405 "Method Not Allowed" in plain text, except Head, which answers as Get does.
  void Get() override;
  void Post() override;
  void Delete() override;
  void Put() override;
  void Head() override;
  void Patch() override;
  void Options() override;
  // Runs the function Mapping stored under fnname; false when there is none.
  bool HandlerFunc(const std::string& fnname) override;
  // Renders the page (RenderBytes) with Content-Type text/html unless one is set; on error
  // writes nothing and returns it. Nothing at all when EnableRender is false.
  Error Render() override;
  // The request's XSRF token with the XSRFKey secret and this controller's lifetime.
  std::string XSRFToken() override;
  // True when EnableXSRF is off; otherwise the context's check (which stops on failure).
  bool CheckXSRFCookie() override;

  // Stores fn under a method name for HandlerFunc.
  void Mapping(const std::string& method, std::function<void()> fn);

  // --- rendering
  // The page: TplName derived ("<controller>/<action>.<TplExt>", lower-cased) when empty and
  // prefixed with TplPrefix, then executed (with the layout and its sections when set).
  Result<std::string> RenderBytes();
  Result<std::string> RenderString() { return RenderBytes(); }

  // --- responses
  void Redirect(std::string_view url, int code);
  // CustomAbort with the code as a number (200 when it is not one).
  [[noreturn]] void Abort(const std::string& code);
  // For an error-table key: sets the pending status and stops with the key, so the recovery
  // step answers with that page. Otherwise sends status and body and stops with ErrAbort.
  [[noreturn]] void CustomAbort(int status, const std::string& body);
  // Stops the handler with ErrAbort; what was written is the response.
  [[noreturn]] void StopRun();
  // The URL of a controller method ("MainController.Read", or ".Read" for this controller)
  // with alternating key/value texts; "" for an empty endpoint.
  std::string URLFor(std::string_view endpoint, const std::vector<std::string>& values = {}) const;
  // Data["json"] as JSON, indented unless the run mode is "prod"; `coding` writes non-ASCII as
  // \u escapes.
  void ServeJSON(bool coding = false);
  // Data["jsonp"] as JSONP, indented unless the run mode is "prod".
  void ServeJSONP();
  // Data["xml"] as XML, indented unless the run mode is "prod".
  void ServeXML();
  // XML when Accept is exactly "text/xml" or "application/xml", else JSON.
  void ServeFormatted();

  // --- request input (text lookups go through the context's Query: route parameter first)
  // The request's form values, parsing them first when needed.
  const http::Values& Input() const;
  // The value; when empty, the default if given, else "".
  std::string GetString(std::string_view key, std::optional<std::string_view> def = std::nullopt) const;
  // Every form value of the key (route parameters not consulted); else the first default.
  std::vector<std::string> GetStrings(std::string_view key,
                                      std::optional<std::vector<std::string>> def = std::nullopt) const;
  // Numbers in decimal and booleans ("1 t T TRUE true True" / "0 f F FALSE false False"): empty
  // text with a default gives the default; otherwise the text is parsed.
  Parsed<int64_t> GetInt(std::string_view key, std::optional<int64_t> def = std::nullopt) const;
  Parsed<int8_t> GetInt8(std::string_view key, std::optional<int8_t> def = std::nullopt) const;
  Parsed<int16_t> GetInt16(std::string_view key, std::optional<int16_t> def = std::nullopt) const;
  Parsed<int32_t> GetInt32(std::string_view key, std::optional<int32_t> def = std::nullopt) const;
  Parsed<int64_t> GetInt64(std::string_view key, std::optional<int64_t> def = std::nullopt) const;
  Parsed<uint8_t> GetUint8(std::string_view key, std::optional<uint8_t> def = std::nullopt) const;
  Parsed<uint16_t> GetUint16(std::string_view key, std::optional<uint16_t> def = std::nullopt) const;
  Parsed<uint32_t> GetUint32(std::string_view key, std::optional<uint32_t> def = std::nullopt) const;
  Parsed<uint64_t> GetUint64(std::string_view key, std::optional<uint64_t> def = std::nullopt) const;
  Parsed<bool> GetBool(std::string_view key, std::optional<bool> def = std::nullopt) const;
  Parsed<double> GetFloat(std::string_view key, std::optional<double> def = std::nullopt) const;
  // The first file uploaded under the field: an open reader and its header.
  Result<http::Request::FormFileResult> GetFile(std::string_view key) const;
  // Every file uploaded under the field; "http: no such file" when none or no multipart form.
  Result<std::vector<const http::FileHeader*>> GetFiles(std::string_view key) const;
  // Copies the first upload of field `fromfile` to the path `tofile` (created or replaced,
  // mode 0666 before the umask). The copy is written beside it first, so a failure (a full disk)
  // leaves neither a partial file nor a damaged older one. The caller chooses a safe path.
  Error SaveToFile(std::string_view fromfile, const std::string& tofile) const;
  bool IsAjax() const;
  std::pair<std::string, std::string> GetControllerAndAction() const { return {controllerName, actionName}; }

  // --- signed cookies and XSRF
  std::optional<std::string> GetSecureCookie(std::string_view secret, std::string_view key) const;
  void SetSecureCookie(std::string_view secret, std::string_view name, std::string_view value,
                       std::initializer_list<context::CookieArg> others = {});
  // <input type="hidden" name="_xsrf" value="TOKEN" />
  std::string XSRFFormHTML();

 protected:
  std::string controllerName;
  std::string actionName;
  std::map<std::string, std::function<void()>> methodMapping;
  std::string xsrfToken_;

 private:
  // Executes TplName and, with a layout, the sections and the layout (steps after naming).
  Result<std::string> renderTemplates();
};

}  // namespace tavro
