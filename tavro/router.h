#pragma once
// The controller registry: route records per HTTP method, request filters, reverse routing and
// the request entry every listener calls (ServeHTTP, in router_dispatch.cpp).
//
// Controllers declare the actions a mapping string may name with Boost.Describe:
//
//   class MainController : public BaseController {
//    public:
//     void Read();
//     void ListByCatalog();
//     BOOST_DESCRIBE_CLASS(MainController, (BaseController), (Read, ListByCatalog), (), ())
//   };
//
//   registry.Add("/article/:ident", std::make_shared<MainController>(), "get:Read");
//
// Each request gets a fresh controller copy-constructed from the registered instance.
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include <boost/core/demangle.hpp>
#include <boost/describe/bases.hpp>
#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/mp11/algorithm.hpp>

#include "tavro/base/error.h"
#include "tavro/base/sprintf.h"
#include "tavro/controller_interface.h"
#include "tavro/http/handler.h"
#include "tavro/tree.h"

namespace tavro {

namespace context {
class Context;
class ContextPool;
class RouteParams;
}  // namespace context

// The 16 accepted HTTP method names, upper case.
inline constexpr std::array<std::string_view, 16> HTTPMETHOD = {
    "GET",  "POST",  "PUT",  "DELETE", "PATCH", "OPTIONS",  "HEAD",      "TRACE",
    "CONNECT", "MKCOL", "COPY", "MOVE", "PROPFIND", "PROPPATCH", "LOCK", "UNLOCK"};
// Index of an upper-case method name in HTTPMETHOD, -1 when it is not one.
int HTTPMethodIndex(std::string_view method);

// Filter positions, in the order the dispatch runs them.
enum FilterPosition : int { BeforeStatic = 0, BeforeRouter = 1, BeforeExec = 2, AfterExec = 3, FinishRouter = 4 };

// Route kinds (ControllerInfo::routerType).
inline constexpr int routerTypeTavro = 0;    // controller route
inline constexpr int routerTypeRESTFul = 1;  // function route
inline constexpr int routerTypeHandler = 2;  // plain handler route

using FilterFunc = std::function<void(context::Context&)>;
// Calls one action on a controller of the type it was made for.
using ControllerAction = void (*)(ControllerInterface&);

// What registration learnt about a controller type.
struct ControllerType {
  std::string name;     // unqualified class name ("MainController")
  std::string pkgPath;  // enclosing namespaces joined by "/" ("controllers"); "" at global scope
  const std::type_info* type = nullptr;
  // Actions by name: the described public `void()` members of the class and its described bases,
  // plus the operations every controller has (Get, Post, ..., Prepare, Finish, URLMapping).
  std::unordered_map<std::string, ControllerAction> actions;
  // A new default-constructed controller (used when a filter picks the controller type).
  std::function<std::unique_ptr<ControllerInterface>()> makeZero;

  // The action of that name, or null.
  ControllerAction Action(std::string_view name) const;
};

// One route record.
struct ControllerInfo {
  std::string pattern;                                // as registered
  std::shared_ptr<const ControllerType> controllerType;  // controller routes only
  std::map<std::string, std::string, std::less<>> methods;  // method or "*" -> action name
  std::shared_ptr<http::Handler> handler;             // handler routes only
  FilterFunc runFunction;                             // function routes only
  int routerType = routerTypeTavro;
  // A fresh controller for one request, copied from the registered instance.
  std::function<std::unique_ptr<ControllerInterface>()> initialize;
  std::vector<std::string> methodParams;  // declared action parameters; always empty here
};

struct FilterRouter {
  FilterFunc filterFunc;
  Tree tree;  // holds the filter's pattern with the value true
  std::string pattern;
  bool returnOnOutput = true;
  bool resetParams = false;

  // Whether the pattern matches url; a match records its parameters in ctx.
  bool ValidRouter(std::string_view url, context::Context& ctx) const;
};

// The monitor's end-of-request hooks. FilterMonitorFunc(method, path, duration, pattern, status)
// decides whether the request is recorded (the installed one counts every request);
// AddStatistics(method, path, controllerName, duration) records it and must not block (the
// installed one queues it for the monitor's statistics thread).
using FilterMonitorFn = bool (*)(std::string_view, std::string_view, std::chrono::nanoseconds, std::string_view,
                                 int);
using AddStatisticsFn = void (*)(std::string_view, std::string_view, std::string_view, std::chrono::nanoseconds);
extern FilterMonitorFn FilterMonitorFunc;
extern AddStatisticsFn AddStatistics;

// Writes the message on standard error and exits with status 1: start-up errors stop the process.
[[noreturn]] void ExitWithError(const Error& err);

class ControllerRegister : public http::Handler {
 public:
  ControllerRegister();
  ~ControllerRegister() override;
  ControllerRegister(const ControllerRegister&) = delete;
  ControllerRegister& operator=(const ControllerRegister&) = delete;

  // Registers a controller route; at most one mapping string ("get:Read;post:Write") is used.
  // Stops the process on a registration error (see TryAdd).
  template <class T, class... M>
  void Add(std::string_view pattern, std::shared_ptr<T> controller, const M&... mappingMethods) {
    if (Error e = TryAdd(pattern, std::move(controller), mappingMethods...)) ExitWithError(e);
  }
  // Add that returns the registration error instead: "method mapping format is invalid",
  // "<item> is an invalid method mapping. Method doesn't exist <method>", "'<name>' method
  // doesn't exist in the controller <Type>", "controller is not ControllerInterface", or the
  // expression compiler's message.
  template <class T, class... M>
  [[nodiscard]] Error TryAdd(std::string_view pattern, std::shared_ptr<T> controller, const M&... mappingMethods) {
    static_assert(sizeof...(M) <= 1 || (std::is_convertible_v<const M&, std::string_view> && ...));
    std::optional<std::string_view> mapping;
    if constexpr (sizeof...(M) > 0) mapping = firstOf(mappingMethods...);
    if constexpr (!std::is_base_of_v<ControllerInterface, T>) {
      return Error("controller is not ControllerInterface");
    } else {
      if (!controller) return Error("controller is not ControllerInterface");
      auto type = describeController<T>();
      std::shared_ptr<const T> proto = std::move(controller);
      auto initialize = [proto]() -> std::unique_ptr<ControllerInterface> { return std::make_unique<T>(*proto); };
      return addController(pattern, std::move(type), std::move(initialize), mapping);
    }
  }

  // Registers a function route for one method (any case) or "*" for all 16; any other name stops
  // the process with "not support http method: <NAME>".
  void AddMethod(std::string_view method, std::string_view pattern, FilterFunc f);
  [[nodiscard]] Error TryAddMethod(std::string_view method, std::string_view pattern, FilterFunc f);
  void Get(std::string_view pattern, FilterFunc f) { AddMethod("get", pattern, std::move(f)); }
  void Post(std::string_view pattern, FilterFunc f) { AddMethod("post", pattern, std::move(f)); }
  void Put(std::string_view pattern, FilterFunc f) { AddMethod("put", pattern, std::move(f)); }
  void Delete(std::string_view pattern, FilterFunc f) { AddMethod("delete", pattern, std::move(f)); }
  void Head(std::string_view pattern, FilterFunc f) { AddMethod("head", pattern, std::move(f)); }
  void Patch(std::string_view pattern, FilterFunc f) { AddMethod("patch", pattern, std::move(f)); }
  void Options(std::string_view pattern, FilterFunc f) { AddMethod("options", pattern, std::move(f)); }
  void Any(std::string_view pattern, FilterFunc f) { AddMethod("*", pattern, std::move(f)); }

  // Registers a plain handler for all 16 methods; given any `subpaths` value, the pattern gets
  // "?:all(.*)" appended so the handler also receives every path below it.
  void Handler(std::string_view pattern, std::shared_ptr<http::Handler> h, std::optional<bool> subpaths = {});

  // Adds a filter at a position (0..4). params: returnOnOutput (default true), resetParams
  // (default false). Error "can not find your filter position" for another position.
  Error InsertFilter(std::string_view pattern, int pos, FilterFunc filter, std::initializer_list<bool> params = {});

  // Runs the filters of a position for the path; true when one of them handled the request.
  bool execFilter(context::Context& ctx, std::string_view urlPath, int pos) const;

  // The route record for the request (its method's tree, its path), or null. A match records
  // the route parameters in the context.
  const ControllerInfo* FindRouter(context::Context& ctx) const;
  // The same lookup for an already determined method and routing path.
  const ControllerInfo* findRouter(std::string_view method, std::string_view path, context::RouteParams& params) const;

  // Reverse routing: "Controller.Action" (more dots: a package path) and key/value pairs
  // (":ident", "abc", "p", 2) give "/article/abc?p=2"; "" when nothing qualifies.
  template <class... V>
  std::string URLFor(std::string_view endpoint, const V&... values) const {
    std::vector<std::string> texts;
    texts.reserve(sizeof...(V));
    (texts.push_back(ToText(Arg(values))), ...);
    return URLForValues(endpoint, texts);
  }
  std::string URLForValues(std::string_view endpoint, std::span<const std::string> values) const;

  // The request entry: the per-request dispatch sequence.
  void ServeHTTP(http::ResponseWriter& w, http::Request& r) override;

  // The tree of a method, or null when it has no routes.
  const Tree* MethodTree(std::string_view method) const;
  // The type registered for a controller class, or null (for filters that pick the controller).
  std::shared_ptr<const ControllerType> FindControllerType(const std::type_info& type) const;
  bool FiltersEnabled() const { return enableFilter_; }
  // The filters of a position (0..4), in the order they run.
  const std::vector<std::unique_ptr<FilterRouter>>& Filters(int pos) const {
    return filters_[static_cast<std::size_t>(pos)];
  }

 private:
  template <class F, class... R>
  static std::string_view firstOf(const F& f, const R&...) {
    return std::string_view(f);
  }

  template <class Leaf, class T>
  static void collectActions(ControllerType& type);
  template <class T>
  std::shared_ptr<ControllerType> describeController();

  Error addController(std::string_view pattern, std::shared_ptr<ControllerType> type,
                      std::function<std::unique_ptr<ControllerInterface>()> initialize,
                      std::optional<std::string_view> mapping);
  Error addWithMethodParams(std::string_view pattern, std::shared_ptr<ControllerInfo> route);
  Error addToRouter(std::string_view method, std::string_view pattern, const std::shared_ptr<ControllerInfo>& route);
  void rememberType(std::shared_ptr<ControllerType> type);
  static void addBuiltinActions(ControllerType& type);
  static void splitTypeName(ControllerType& type, std::string demangled);

  std::array<std::unique_ptr<Tree>, HTTPMETHOD.size()> routers_;
  bool enableFilter_ = false;
  std::array<std::vector<std::unique_ptr<FilterRouter>>, 5> filters_;
  std::unordered_map<std::type_index, std::shared_ptr<ControllerType>> types_;
  std::unique_ptr<context::ContextPool> pool_;
};

// Collects the described public `void()` members of T and, recursively, of its described bases;
// a name found in a derived class hides the same name in a base.
template <class Leaf, class T>
void ControllerRegister::collectActions(ControllerType& type) {
  namespace bd = boost::describe;
  if constexpr (bd::has_describe_members<T>::value) {
    boost::mp11::mp_for_each<bd::describe_members<T, bd::mod_public | bd::mod_function>>([&](auto D) {
      using Ptr = std::remove_cv_t<decltype(decltype(D)::pointer)>;
      if constexpr (std::is_same_v<Ptr, void (T::*)()>) {
        ControllerAction call = [](ControllerInterface& c) {
          (static_cast<Leaf&>(c).*(decltype(D)::pointer))();
        };
        type.actions.emplace(D.name, call);  // keeps an entry made for a derived class
      }
    });
  }
  if constexpr (bd::has_describe_bases<T>::value) {
    boost::mp11::mp_for_each<bd::describe_bases<T, bd::mod_public>>([&](auto B) {
      using Base = typename decltype(B)::type;
      collectActions<Leaf, Base>(type);
    });
  }
}

template <class T>
std::shared_ptr<ControllerType> ControllerRegister::describeController() {
  auto it = types_.find(std::type_index(typeid(T)));
  if (it != types_.end()) return it->second;
  auto type = std::make_shared<ControllerType>();
  type->type = &typeid(T);
  splitTypeName(*type, boost::core::demangle(typeid(T).name()));
  collectActions<T, T>(*type);
  addBuiltinActions(*type);
  if constexpr (std::is_default_constructible_v<T>) {
    type->makeZero = [] { return std::unique_ptr<ControllerInterface>(std::make_unique<T>()); };
  }
  rememberType(type);
  return type;
}

}  // namespace tavro
