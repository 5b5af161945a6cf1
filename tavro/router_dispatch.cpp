// The request entry of the controller registry: the per-request dispatch sequence.
#include <chrono>
#include <exception>

#include "tavro/config.h"
#include "tavro/context/context.h"
#include "tavro/context/pool.h"
#include "tavro/error.h"
#include "tavro/http/responses.h"
#include "tavro/logs/access_log.h"
#include "tavro/logs/log.h"
#include "tavro/router.h"
#include "tavro/staticfile.h"
#include "tavro/toolbox/metrics.h"

namespace tavro {

ControllerRegister::ControllerRegister() : pool_(std::make_unique<context::ContextPool>()) {}
ControllerRegister::~ControllerRegister() = default;

namespace {

void toLowerInPlace(std::string& s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// Runs a controller's action by the name the route chose.
void runAction(ControllerInterface& c, const ControllerType* type, const std::string& name, context::Context& ctx) {
  if (name == "GET") return c.Get();
  if (name == "POST") return c.Post();
  if (name == "DELETE") return c.Delete();
  if (name == "PUT") return c.Put();
  if (name == "HEAD") return c.Head();
  if (name == "PATCH") return c.Patch();
  if (name == "OPTIONS") return c.Options();
  if (c.HandlerFunc(name)) return;
  if (ControllerAction action = type ? type->Action(name) : nullptr) return action(c);
  // No such action (a route without mapping asked for TRACE, COPY, ...): what the controller's
  // default operations answer.
  http::ErrorResponse(ctx.ResponseWriter, "Method Not Allowed", 405);
}

// What one request's sequence found out, for the end-of-request steps.
struct DispatchState {
  const ControllerInfo* routerInfo = nullptr;
  const ControllerType* runController = nullptr;
  bool findRouter = false;
};

// The route label of a request's figures: its pattern, or what answered when no route did.
std::string_view routeLabel(const DispatchState& st) {
  if (st.routerInfo) return st.routerInfo->pattern;
  if (st.runController) return "(filter)";   // a filter chose the controller
  if (st.findRouter) return "(static)";      // the static-file step answered
  return "(none)";                           // not found, refused method, or a filter answered
}

// Counts the request in the monitor's figures when it ends, however it ends (a failure that
// escapes the recovery step counts as 500).
class RequestFigures {
 public:
  RequestFigures(bool enabled, const DispatchState& st, const context::Response& rw, std::string_view method,
                 std::chrono::steady_clock::time_point start)
      : enabled_(enabled), st_(st), rw_(rw), method_(method), start_(start) {
    if (enabled_) toolbox::ProcessRequestMetrics().Started();
  }
  ~RequestFigures() {
    if (!enabled_) return;
    toolbox::RequestMetrics& m = toolbox::ProcessRequestMetrics();
    int status = rw_.Status;
    if (status == 0) status = std::uncaught_exceptions() > unwinding_ ? 500 : 200;
    m.Observe(routeLabel(st_), method_, status, std::chrono::steady_clock::now() - start_);
    m.Ended();
  }
  RequestFigures(const RequestFigures&) = delete;
  RequestFigures& operator=(const RequestFigures&) = delete;

 private:
  const bool enabled_;
  const DispatchState& st_;
  const context::Response& rw_;
  const std::string_view method_;
  const std::chrono::steady_clock::time_point start_;
  const int unwinding_ = std::uncaught_exceptions();
};

}  // namespace

void ControllerRegister::ServeHTTP(http::ResponseWriter& rw, http::Request& r) {
  const auto startTime = std::chrono::steady_clock::now();
  const auto startWall = std::chrono::system_clock::now();
  // Declared first, destroyed last: the context goes back to the pool after the recovery step.
  context::PooledContext pooled(*pool_);
  context::Context& ctx = *pooled;
  ctx.Reset(rw, r);
  DispatchState st;
  RequestFigures figures(BConfig.Listen.EnableAdmin, st, ctx.ResponseWriter, r.Method, startTime);
  // A pooled context still carries the previous request's choice of controller; only a filter of
  // this request may set it.
  ctx.Input.RunController = nullptr;
  ctx.Input.RunMethod.clear();

  const auto& recoverFunc = BConfig.RecoverFunc;
  try {
    std::string urlPath;
    // Steps 2 to 16; a return skips to the end-of-request steps.
    [&] {
      ctx.Output.EnableGzip = BConfig.EnableGzip;
      if (BConfig.RunMode == "dev") ctx.Output.Header("Server", BConfig.ServerName);

      urlPath = r.Path();
      if (!BConfig.RouterCaseSensitive) toLowerInPlace(urlPath);

      if (HTTPMethodIndex(r.Method) < 0) {
        http::ErrorResponse(ctx.ResponseWriter, "Method Not Allowed", 405);
        return;
      }

      auto filtersAt = [&](int pos) {
        return enableFilter_ && !filters_[static_cast<std::size_t>(pos)].empty() && execFilter(ctx, urlPath, pos);
      };
      if (filtersAt(BeforeStatic)) return;

      serverStaticRouter(ctx);
      if (ctx.ResponseWriter.Started) {
        st.findRouter = true;
        return;
      }

      if (r.Method != "GET" && r.Method != "HEAD") {
        if (BConfig.CopyRequestBody && !ctx.Input.IsUpload()) ctx.Input.CopyBody(BConfig.MaxMemory);
        (void)ctx.Input.ParseFormOrMulitForm(BConfig.MaxMemory);  // what could be parsed is kept
      }

      if (BConfig.WebConfig.Session.SessionOn) {
        logs::Error("session start failed: sessions are not available");
        exception("503", ctx);
        return;
      }

      if (filtersAt(BeforeRouter)) return;

      std::string runMethod;
      std::shared_ptr<const ControllerType> filterType;
      if (ctx.Input.RunController != nullptr && !ctx.Input.RunMethod.empty()) {
        st.findRouter = true;
        runMethod = ctx.Input.RunMethod;
        filterType = FindControllerType(*ctx.Input.RunController);
        st.runController = filterType.get();
      } else {
        st.routerInfo = findRouter(r.Method, urlPath, ctx.Input.RouteParameters());
        // HEAD asks what GET would answer: a route that maps GET but not HEAD runs its GET
        // action, and the response writer sends the head of the answer without its body.
        if (!st.routerInfo && r.Method == "HEAD") st.routerInfo = findRouter("GET", urlPath, ctx.Input.RouteParameters());
        st.findRouter = st.routerInfo != nullptr;
      }
      if (!st.findRouter) {
        exception("404", ctx);
        return;
      }

      if (std::string_view splat = ctx.Input.Param(":splat"); !splat.empty()) {
        std::string all(splat);  // SetParam below may reuse the storage splat points into
        std::string_view rest = all;
        for (int k = 0;; ++k) {
          std::size_t slash = rest.find('/');
          ctx.Input.SetParam(std::to_string(k), rest.substr(0, slash));
          if (slash == std::string_view::npos) break;
          rest.remove_prefix(slash + 1);
        }
      }

      if (filtersAt(BeforeExec)) return;

      bool isRunnable = false;
      if (const ControllerInfo* ri = st.routerInfo) {
        ctx.Input.SetData("RouterPattern", ri->pattern);
        if (ri->routerType == routerTypeRESTFul) {
          if (ri->methods.find(r.Method) == ri->methods.end() &&
              !(r.Method == "HEAD" && ri->methods.find("GET") != ri->methods.end())) {
            exception("405", ctx);
            return;
          }
          isRunnable = true;
          ri->runFunction(ctx);
        } else if (ri->routerType == routerTypeHandler) {
          isRunnable = true;
          ri->handler->ServeHTTP(ctx.ResponseWriter, r);
        } else {
          st.runController = ri->controllerType.get();
          std::string_view method = r.Method;
          if (method == "POST") {
            std::string override = ctx.Input.Query("_method");
            if (override == "PUT") method = "PUT";
            if (override == "DELETE") method = "DELETE";
          }
          if (auto m = ri->methods.find(method); m != ri->methods.end()) {
            runMethod = m->second;
          } else if (auto any = ri->methods.find("*"); any != ri->methods.end()) {
            runMethod = any->second;
          } else if (auto get = ri->methods.find("GET"); method == "HEAD" && get != ri->methods.end()) {
            runMethod = get->second;
          } else {
            runMethod = std::string(method);
          }
        }
      }

      if (!isRunnable) {
        std::unique_ptr<ControllerInterface> execController;
        if (st.routerInfo && st.routerInfo->initialize) {
          execController = st.routerInfo->initialize();
        } else if (st.runController && st.runController->makeZero) {
          execController = st.runController->makeZero();
        }
        if (!execController) throw context::Panic("controller is not ControllerInterface");
        const std::string controllerName = st.runController ? st.runController->name : std::string();
        execController->Init(&ctx, controllerName, runMethod, execController.get());
        execController->Prepare();
        if (BConfig.WebConfig.EnableXSRF) {
          execController->XSRFToken();
          if (r.Method == "POST" || r.Method == "DELETE" || r.Method == "PUT") execController->CheckXSRFCookie();
        }
        execController->URLMapping();
        if (!ctx.ResponseWriter.Started) {
          runAction(*execController, st.runController, runMethod, ctx);
          if (!ctx.ResponseWriter.Started && ctx.Output.Status == 0 && BConfig.WebConfig.AutoRender) {
            if (Error err = execController->Render()) {
              logs::Error(err);
              // Nothing was written: an empty 200 would pass the failure off as the page.
              if (!ctx.ResponseWriter.Started) ctx.ResponseWriter.WriteHeader(500);
            }
          }
        }
        execController->Finish();
      }

      if (filtersAt(AfterExec)) return;
      if (filtersAt(FinishRouter)) return;
    }();

    // End of request.
    int statusCode = ctx.ResponseWriter.Status;
    if (statusCode == 0) statusCode = 200;
    if (BConfig.Listen.EnableAdmin) {
      auto dur = std::chrono::steady_clock::now() - startTime;
      std::string_view pattern = st.routerInfo ? std::string_view(st.routerInfo->pattern) : std::string_view();
      std::string path = r.Path();
      if (FilterMonitorFunc(r.Method, path, dur, pattern, statusCode)) {
        AddStatistics(r.Method, path, st.runController ? std::string_view(st.runController->name) : "", dur);
      }
    }
    if (BConfig.RunMode == "dev" || BConfig.Log.AccessLogs) {
      auto elapsed = std::chrono::steady_clock::now() - startTime;
      if (!BConfig.Log.AccessLogsFormat.empty()) {
        logs::AccessLogRecord rec;
        rec.RemoteAddr = ctx.Input.IP();
        rec.RequestTime = startWall;
        rec.RequestMethod = r.Method;
        rec.Request = r.Method + " " + r.RequestURI + " " + r.Proto;
        rec.ServerProtocol = r.Proto;
        rec.Host = r.Host;
        rec.Status = statusCode;
        rec.ElapsedTime = elapsed;
        rec.HTTPReferrer = std::string(r.Header.Get("Referer"));
        rec.HTTPUserAgent = std::string(r.Header.Get("User-Agent"));
        rec.RemoteUser = std::string(r.Header.Get("Remote-User"));
        logs::AccessLog(rec, BConfig.Log.AccessLogsFormat);
      } else {
        std::optional<std::string_view> pattern;
        if (st.routerInfo) pattern = st.routerInfo->pattern;
        logs::RequestLog(ctx.Input.IP(), statusCode, elapsed, st.findRouter, r.Method, r.Path(), pattern);
      }
    }
    if (ctx.Output.Status != 0) ctx.ResponseWriter.WriteHeader(ctx.Output.Status);
  } catch (...) {
    // The recovery step: an error page, silence after ErrAbort, or the crash path; it may also
    // raise the failure again (RecoverPanic off), which the server then sees.
    if (recoverFunc) {
      recoverFunc(ctx);
    } else {
      recoverPanic(ctx);
    }
    return;
  }
  // A recovery function of the application's own runs after every request.
  if (recoverFunc) recoverFunc(ctx);
}

}  // namespace tavro
