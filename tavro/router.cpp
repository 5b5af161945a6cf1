// The registration side of the controller registry: route records, mapping strings, filters and
// route lookup.
#include "tavro/router.h"

#include <cstdio>
#include <cstdlib>

#include "tavro/config.h"
#include "tavro/context/context.h"
#include "tavro/toolbox/recorder.h"

namespace tavro {

namespace {

// Converts ASCII letters only and leaves every other byte as it is, so the result does not depend
// on the locale.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Splits at every occurrence of sep, keeping empty pieces.
std::vector<std::string_view> splitAll(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t at = s.find(sep);
    // The views point into s, so the caller's text must outlive them. Example: "a::b" split at ':'
    // gives "a", "" and "b"; empty text gives one empty piece.
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// The default monitor filter counts every request.
bool countEveryRequest(std::string_view, std::string_view, std::chrono::nanoseconds, std::string_view, int) {
  return true;
}

}  // namespace

// Both hooks are plain function pointers, so replacing either one changes the behaviour of all
// later requests.
FilterMonitorFn FilterMonitorFunc = countEveryRequest;
AddStatisticsFn AddStatistics = toolbox::RecordStatistics;

void ExitWithError(const Error& err) {
  // stdout is flushed first so that earlier output appears before the error text. The process
  // exits with status 1.
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", err.message().c_str());
  std::fflush(stderr);
  std::exit(1);
}

int HTTPMethodIndex(std::string_view method) {
  // An exact, case-sensitive comparison; the index returned also selects the method's tree in
  // routers_.
  for (std::size_t i = 0; i < HTTPMETHOD.size(); ++i) {
    if (HTTPMETHOD[i] == method) return static_cast<int>(i);
  }
  return -1;
}

ControllerAction ControllerType::Action(std::string_view name) const {
  auto it = actions.find(std::string(name));
  // A name the controller lacks yields a null action, which addController treats as an error.
  return it == actions.end() ? nullptr : it->second;
}

void ControllerRegister::addBuiltinActions(ControllerType& type) {
  // The operations of the controller interface that take no argument.
  static const std::pair<const char*, ControllerAction> builtins[] = {
      {"Get", [](ControllerInterface& c) { c.Get(); }},
      {"Post", [](ControllerInterface& c) { c.Post(); }},
      {"Put", [](ControllerInterface& c) { c.Put(); }},
      {"Delete", [](ControllerInterface& c) { c.Delete(); }},
      {"Head", [](ControllerInterface& c) { c.Head(); }},
      {"Patch", [](ControllerInterface& c) { c.Patch(); }},
      {"Options", [](ControllerInterface& c) { c.Options(); }},
      {"Prepare", [](ControllerInterface& c) { c.Prepare(); }},
      {"Finish", [](ControllerInterface& c) { c.Finish(); }},
      {"URLMapping", [](ControllerInterface& c) { c.URLMapping(); }},
  };
  // emplace keeps any action already stored under the same name.
  for (const auto& [name, call] : builtins) type.actions.emplace(name, call);
}

void ControllerRegister::splitTypeName(ControllerType& type, std::string demangled) {
  // Template arguments would hold "::" of their own; only the part before them counts.
  std::string_view full(demangled);
  // Example: "app::ctl::UserCtl<app::X>" gives the name "UserCtl<app::X>" and the pkgPath
  // "app/ctl".
  std::size_t tmpl = full.find('<');
  std::string_view head = full.substr(0, tmpl);
  std::size_t last = head.rfind("::");
  if (last == std::string_view::npos) {
    // A name without "::" leaves pkgPath as it was.
    type.name = std::string(full);
    return;
  }
  type.name = std::string(full.substr(last + 2));
  std::string_view ns = head.substr(0, last);
  std::string pkg;
  for (std::string_view piece : splitAll(ns, ':')) {
    // Splitting "::" at ':' leaves empty pieces between the colons, and a leading "::" leaves more
    // of them; all are dropped.
    if (piece.empty()) continue;
    if (!pkg.empty()) pkg += '/';
    pkg += piece;
  }
  type.pkgPath = std::move(pkg);
}

void ControllerRegister::rememberType(std::shared_ptr<ControllerType> type) {
  // emplace keeps the first record for a type.
  types_.emplace(std::type_index(*type->type), std::move(type));
}

std::shared_ptr<const ControllerType> ControllerRegister::FindControllerType(const std::type_info& type) const {
  auto it = types_.find(std::type_index(type));
  return it == types_.end() ? nullptr : it->second;
}

Error ControllerRegister::addController(std::string_view pattern, std::shared_ptr<ControllerType> type,
                                        std::function<std::unique_ptr<ControllerInterface>()> initialize,
                                        std::optional<std::string_view> mapping) {
  auto route = std::make_shared<ControllerInfo>();
  if (mapping) {
    // The mapping has the form "get,post:Create;*:Any". Empty text gives a single empty item and
    // so a format error. Any error returns before anything is added to a tree.
    for (std::string_view item : splitAll(*mapping, ';')) {
      std::vector<std::string_view> colon = splitAll(item, ':');
      if (colon.size() != 2) return Error("method mapping format is invalid");
      std::string_view action = colon[1];
      for (std::string_view m : splitAll(colon[0], ',')) {
        // Only "*" is kept as written; other names are upper-cased before the check.
        std::string name = m == "*" ? std::string("*") : upper(m);
        if (name != "*" && HTTPMethodIndex(name) < 0) {
          return Error(std::string(item) + " is an invalid method mapping. Method doesn't exist " + std::string(m));
        }
        if (!type->Action(action)) {
          return Error("'" + std::string(action) + "' method doesn't exist in the controller " + type->name);
        }
        // A later item that names the same method replaces the earlier action.
        route->methods[name] = std::string(action);
      }
    }
  }
  route->pattern = std::string(pattern);
  route->routerType = routerTypeTavro;
  route->controllerType = std::move(type);
  route->initialize = std::move(initialize);
  return addWithMethodParams(pattern, std::move(route));
}

Error ControllerRegister::addWithMethodParams(std::string_view pattern, std::shared_ptr<ControllerInfo> route) {
  // A route without a mapping is added under every HTTP method.
  if (route->methods.empty()) {
    for (std::string_view m : HTTPMETHOD) {
      // Routing stops at the first tree error; methods added before it stay in their trees.
      if (Error e = addToRouter(m, pattern, route)) return e;
    }
    return {};
  }
  for (const auto& [m, action] : route->methods) {
    if (m == "*") {
      for (std::string_view each : HTTPMETHOD) {
        if (Error e = addToRouter(each, pattern, route)) return e;
      }
    } else if (Error e = addToRouter(m, pattern, route)) {
      return e;
    }
  }
  return {};
}

Error ControllerRegister::addToRouter(std::string_view method, std::string_view pattern,
                                      const std::shared_ptr<ControllerInfo>& route) {
  int idx = HTTPMethodIndex(method);
  if (idx < 0) return Error("not support http method: " + std::string(method));
  // Lower-casing here pairs with FindRouter, which lower-cases the path when the router is
  // case-insensitive.
  std::string stored = BConfig.RouterCaseSensitive ? std::string(pattern) : lower(pattern);
  auto& tree = routers_[static_cast<std::size_t>(idx)];
  // Trees are created on first use, so a method that has no routes has no tree.
  if (!tree) tree = std::make_unique<Tree>();
  return tree->AddRouter(stored, std::shared_ptr<const ControllerInfo>(route));
}

Error ControllerRegister::TryAddMethod(std::string_view method, std::string_view pattern, FilterFunc f) {
  std::string m = upper(method);
  if (m != "*" && HTTPMethodIndex(m) < 0) return Error("not support http method: " + m);
  auto route = std::make_shared<ControllerInfo>();
  route->pattern = std::string(pattern);
  route->routerType = routerTypeRESTFul;
  route->runFunction = std::move(f);
  if (m == "*") {
    // Each method maps to itself here, so the map lists the methods that carry this function.
    for (std::string_view each : HTTPMETHOD) route->methods[std::string(each)] = std::string(each);
  } else {
    route->methods[m] = m;
  }
  for (const auto& [name, unused] : route->methods) {
    if (Error e = addToRouter(name, pattern, route)) return e;
  }
  return {};
}

void ControllerRegister::AddMethod(std::string_view method, std::string_view pattern, FilterFunc f) {
  // A registration error ends the process.
  if (Error e = TryAddMethod(method, pattern, std::move(f))) ExitWithError(e);
}

void ControllerRegister::Handler(std::string_view pattern, std::shared_ptr<http::Handler> h,
                                 std::optional<bool> subpaths) {
  auto route = std::make_shared<ControllerInfo>();
  route->routerType = routerTypeHandler;
  route->handler = std::move(h);
  std::string full(pattern);
  if (subpaths) {
    // A slash join, as a path join would make it.
    while (!full.empty() && full.back() == '/') full.pop_back();
    full += "/?:all(.*)";
  }
  route->pattern = full;
  for (std::string_view m : HTTPMETHOD) route->methods[std::string(m)] = std::string(m);
  for (std::string_view m : HTTPMETHOD) {
    if (Error e = addToRouter(m, full, route)) ExitWithError(e);
  }
}

Error ControllerRegister::InsertFilter(std::string_view pattern, int pos, FilterFunc filter,
                                       std::initializer_list<bool> params) {
  auto mr = std::make_unique<FilterRouter>();
  mr->filterFunc = std::move(filter);
  mr->returnOnOutput = true;
  auto p = params.begin();
  // The first flag sets returnOnOutput (default true), the second resetParams (default as the
  // FilterRouter declares it).
  if (p != params.end()) mr->returnOnOutput = *p++;
  if (p != params.end()) mr->resetParams = *p;
  mr->pattern = BConfig.RouterCaseSensitive ? std::string(pattern) : lower(pattern);
  if (Error e = mr->tree.AddRouter(mr->pattern, true)) return e;
  // The pattern is already in mr's tree when the position is refused, but mr is dropped with it.
  if (pos < BeforeStatic || pos > FinishRouter) return Error("can not find your filter position");
  filters_[static_cast<std::size_t>(pos)].push_back(std::move(mr));
  enableFilter_ = true;
  return {};
}

bool FilterRouter::ValidRouter(std::string_view url, context::Context& ctx) const {
  return tree.Match(url, ctx.Input.RouteParameters()) != nullptr;
}

bool ControllerRegister::execFilter(context::Context& ctx, std::string_view urlPath, int pos) const {
  for (const auto& filterR : filters_[static_cast<std::size_t>(pos)]) {
    // The check runs before each filter, and again after it, so a started response stops the
    // chain.
    if (filterR->returnOnOutput && ctx.ResponseWriter.Started) return true;
    std::vector<std::pair<std::string, std::string>> preFilterParams;
    // The params are saved before matching because ValidRouter writes the filter's own matches
    // into the same params.
    if (filterR->resetParams) {
      const context::RouteParams& params = ctx.Input.RouteParameters();
      for (std::size_t i = 0; i < params.ParamsLen(); ++i) {
        preFilterParams.emplace_back(params.NameAt(i), params.ValueAt(i));
      }
    }
    if (filterR->ValidRouter(urlPath, ctx)) {
      filterR->filterFunc(ctx);
      if (filterR->resetParams) {
        ctx.Input.ResetParams();
        // After the filter runs, the request's params are restored to their state before the
        // filter.
        for (const auto& [k, v] : preFilterParams) ctx.Input.SetParam(k, v);
      }
    }
    if (filterR->returnOnOutput && ctx.ResponseWriter.Started) return true;
  }
  return false;
}

const Tree* ControllerRegister::MethodTree(std::string_view method) const {
  int idx = HTTPMethodIndex(method);
  // Returns null for an unknown method and for a method that has no routes.
  return idx < 0 ? nullptr : routers_[static_cast<std::size_t>(idx)].get();
}

const ControllerInfo* ControllerRegister::findRouter(std::string_view method, std::string_view path,
                                                     context::RouteParams& params) const {
  const Tree* tree = MethodTree(method);
  if (!tree) return nullptr;
  const std::any* found = tree->Match(path, params);
  if (!found) return nullptr;
  // The pointer form of any_cast returns null when the stored value is of another type, so such a
  // route is treated as absent.
  const auto* route = std::any_cast<std::shared_ptr<const ControllerInfo>>(found);
  return route ? route->get() : nullptr;
}

const ControllerInfo* ControllerRegister::FindRouter(context::Context& ctx) const {
  std::string path = ctx.Request->Path();
  // Lower-cased to match patterns stored by addToRouter.
  if (!BConfig.RouterCaseSensitive) path = lower(path);
  return findRouter(ctx.Request->Method, path, ctx.Input.RouteParameters());
}

}  // namespace tavro
