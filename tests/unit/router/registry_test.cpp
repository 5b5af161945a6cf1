// Registration: mapping strings and their messages, route lookup, filters, reverse routing.
#include <gtest/gtest.h>

#include "log_capture.h"
#include "tavro/config.h"
#include "tavro/context/params.h"
#include "tavro/router.h"
#include "test_controllers.h"

namespace {

using namespace app::controllers;
using tavro::ControllerInfo;
using tavro::ControllerRegister;
using tavro::HTTPMETHOD;

// Fixture that resets the global configuration before and after each test, because tests such as
// CaseInsensitiveRouting change tavro::BConfig and the next test must start from the defaults.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { tavro::BConfig = tavro::Config(); }
  void TearDown() override { tavro::BConfig = tavro::Config(); }

  // Clears params before each lookup so that values captured by an earlier lookup, such as :all or
  // :ident, cannot show through in a later check; returns null when no route matches.
  const ControllerInfo* Find(const ControllerRegister& reg, std::string_view method, std::string_view path) {
    params.ResetParams();
    return reg.findRouter(method, path, params);
  }
  // Holds the parameters captured by the most recent Find, so a test can read them after the
  // lookup, as HandlerRoutesWithSubpaths does with :all.
  tavro::context::RouteParams params;
};

// Each case registers MainController at /x with one mapping string and compares the error message
// exactly. Items are separated by ';' and each is "methods:Action", with methods joined by ','.
// Method names are upper-cased ("get" becomes "GET"), but spaces are kept, so " post" and "get "
// fail as unknown methods. A trailing ';', a missing colon or an extra colon is a format error.
TEST_F(Registry, MappingStrings) {
  struct Case {
    const char* mapping;
    std::string wantErr;  // "" : registers
    // An empty wantErr means registration must succeed, because err.message() is compared directly
    // and a success carries an empty message.
    std::map<std::string, std::string, std::less<>> wantMethods;
  } cases[] = {
      {"get:Read", "", {{"GET", "Read"}}},
      {"GET:Read", "", {{"GET", "Read"}}},
      {"get:Read;post:Create", "", {{"GET", "Read"}, {"POST", "Create"}}},
      {"get,post:Create", "", {{"GET", "Create"}, {"POST", "Create"}}},
      {"*:Common", "", {{"*", "Common"}}},
      {"get:Read;get:Create", "", {{"GET", "Create"}}},  // a later item replaces an earlier one
      {"get:Get", "", {{"GET", "Get"}}},                  // the base's operations are actions too
      {"get:Read;", "method mapping format is invalid", {}},
      {"", "method mapping format is invalid", {}},
      {"get:Read:x", "method mapping format is invalid", {}},
      {"getRead", "method mapping format is invalid", {}},
      {"got:Read", "got:Read is an invalid method mapping. Method doesn't exist got", {}},
      {"get:Read; post:Create", " post:Create is an invalid method mapping. Method doesn't exist  post", {}},
      {"get ,post:Read", "get ,post:Read is an invalid method mapping. Method doesn't exist get ", {}},
      {"get:Nope", "'Nope' method doesn't exist in the controller MainController", {}},
      {"get:Hidden", "'Hidden' method doesn't exist in the controller MainController", {}},
      {"get:Helper", "'Helper' method doesn't exist in the controller MainController", {}},
      {"get:read", "'read' method doesn't exist in the controller MainController", {}},
  };
  // A new register is created for each case, so a failed or replaced mapping never carries over to
  // the next case.
  for (const auto& c : cases) {
    ControllerRegister reg;
    tavro::Error err = reg.TryAdd("/x", std::make_shared<MainController>(), c.mapping);
    EXPECT_EQ(err.message(), c.wantErr) << c.mapping;
    if (!c.wantErr.empty()) continue;
    const ControllerInfo* route = nullptr;
    // The test does not know which method a mapping serves, so it tries each method in HTTPMETHOD
    // order and stops at the first one that finds the /x record.
    for (std::string_view m : HTTPMETHOD) {
      if ((route = Find(reg, m, "/x"))) break;
    }
    ASSERT_NE(route, nullptr) << c.mapping;
    EXPECT_EQ(route->methods, c.wantMethods) << c.mapping;
    // routerTypeTavro marks a controller route, whereas the function routes in FunctionRoutes are
    // routerTypeRESTFul.
    EXPECT_EQ(route->routerType, tavro::routerTypeTavro);
    EXPECT_EQ(route->controllerType->name, "MainController");
    // The recorded package path "app/controllers" is what the reverse-routing endpoints
    // "controllers." and "app.controllers." are matched against.
    EXPECT_EQ(route->controllerType->pkgPath, "app/controllers");
  }
}

// A route added without a mapping answers every method in HTTPMETHOD, and "*" does the same. A
// mapping restricts the route to the methods it lists. An unknown method such as BREW matches
// nothing, even on /all.
TEST_F(Registry, TreesFollowTheMapping) {
  ControllerRegister reg;
  // TryAdd returns an error value that tests false on success, hence ASSERT_FALSE.
  ASSERT_FALSE(reg.TryAdd("/all", std::make_shared<MainController>()));
  ASSERT_FALSE(reg.TryAdd("/read", std::make_shared<MainController>(), "get:Read"));
  ASSERT_FALSE(reg.TryAdd("/any", std::make_shared<MainController>(), "*:Common"));
  ASSERT_FALSE(reg.TryAdd("/two", std::make_shared<MainController>(), "get,post:Create"));
  for (std::string_view m : HTTPMETHOD) {
    EXPECT_NE(Find(reg, m, "/all"), nullptr) << m;
    EXPECT_NE(Find(reg, m, "/any"), nullptr) << m;
    EXPECT_EQ(Find(reg, m, "/read") != nullptr, m == "GET") << m;
    EXPECT_EQ(Find(reg, m, "/two") != nullptr, m == "GET" || m == "POST") << m;
  }
  EXPECT_EQ(Find(reg, "BREW", "/all"), nullptr);
}

// A type that is not derived from the controller interface is refused. TryAdd reports this as an
// error value; it does not end the process.
TEST_F(Registry, NotAControllerIsRefused) {
  ControllerRegister reg;
  EXPECT_EQ(reg.TryAdd("/x", std::make_shared<NotAController>()).message(), "controller is not ControllerInterface");
}

// Actions include the described class's own methods and those of its bases: Get, Post, Prepare,
// Finish and URLMapping all count. Helper, Hidden and Init are not actions. The lookup is
// case-sensitive, so "read" is absent while "Read" is present.
TEST_F(Registry, ActionsFromDescribedClassAndBases) {
  ControllerRegister reg;
  ASSERT_FALSE(reg.TryAdd("/x", std::make_shared<MainController>(), "get:Read"));
  // The controller type is looked up by its C++ type_info, so it finds the record made during
  // TryAdd.
  auto type = reg.FindControllerType(typeid(MainController));
  ASSERT_TRUE(type);
  for (const char* name : {"Read", "ListByCatalog", "Common", "Get", "Post", "Prepare", "Finish", "URLMapping"}) {
    EXPECT_NE(type->Action(name), nullptr) << name;
  }
  for (const char* name : {"Helper", "Hidden", "read", "Init"}) EXPECT_EQ(type->Action(name), nullptr) << name;
}

// Add is the fatal form of TryAdd: each failure writes its message and a newline, then exits with
// code 1. EXPECT_EXIT checks this in a child process. The anchored patterns (^...\n$) require the
// message to be the entire output.
TEST_F(Registry, RegistrationErrorsStopTheProcess) {
  ControllerRegister reg;
  EXPECT_EXIT(reg.Add("/x", std::make_shared<MainController>(), "got:Read"), ::testing::ExitedWithCode(1),
              "^got:Read is an invalid method mapping. Method doesn't exist got\n$");
  EXPECT_EXIT(reg.Add("/x", std::make_shared<MainController>(), "get:Read;"), ::testing::ExitedWithCode(1),
              "method mapping format is invalid");
  EXPECT_EXIT(reg.AddMethod("brew", "/x", [](tavro::context::Context&) {}), ::testing::ExitedWithCode(1),
              "^not support http method: BREW\n$");
  // A route pattern whose regular expression is unbalanced fails at registration; the test
  // requires only the word "missing" in the message.
  EXPECT_EXIT(reg.Add("/x/:id([a-z)", std::make_shared<MainController>()), ::testing::ExitedWithCode(1), "missing");
}

// Function routes record the HTTP method itself as the action, e.g. {"GET","GET"}. Any fills the
// map with all 16 methods, so even MKCOL matches /a. TryAddMethod upper-cases its method before
// checking it, which is why "Brew" is reported as BREW.
TEST_F(Registry, FunctionRoutes) {
  ControllerRegister reg;
  auto f = [](tavro::context::Context&) {};
  reg.Get("/g", f);
  reg.Any("/a", f);
  EXPECT_EQ(reg.TryAddMethod("Brew", "/b", f).message(), "not support http method: BREW");
  const ControllerInfo* g = Find(reg, "GET", "/g");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->routerType, tavro::routerTypeRESTFul);
  EXPECT_EQ(g->methods, (std::map<std::string, std::string, std::less<>>{{"GET", "GET"}}));
  EXPECT_EQ(Find(reg, "POST", "/g"), nullptr);
  const ControllerInfo* a = Find(reg, "MKCOL", "/a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->methods.size(), 16u);
}

// With the subpath flag, "/tree/" becomes the pattern "/tree/?:all(.*)": the rest of the path is
// captured as :all, and the optional slash lets a bare "/tree" match too. Without the flag,
// "/only" matches only itself and not paths below it.
TEST_F(Registry, HandlerRoutesWithSubpaths) {
  ControllerRegister reg;
  auto h = tavro::http::MakeHandler([](tavro::http::ResponseWriter&, tavro::http::Request&) {});
  reg.Handler("/only", h);
  reg.Handler("/tree/", h, true);
  EXPECT_NE(Find(reg, "GET", "/only"), nullptr);
  EXPECT_EQ(Find(reg, "GET", "/only/below"), nullptr);
  const ControllerInfo* t = Find(reg, "DELETE", "/tree/a/b");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->pattern, "/tree/?:all(.*)");
  EXPECT_EQ(params.Param(":all"), "a/b");
  EXPECT_NE(Find(reg, "GET", "/tree"), nullptr);
}

// With RouterCaseSensitive false, findRouter matches against lower-cased patterns and expects the
// caller to pass a path that is already lower-cased. A register built after the flag is set back
// to true matches the exact case only.
TEST_F(Registry, CaseInsensitiveRouting) {
  tavro::BConfig.RouterCaseSensitive = false;
  ControllerRegister reg;
  ASSERT_FALSE(reg.TryAdd("/Me", std::make_shared<MainController>()));
  const ControllerInfo* r = Find(reg, "GET", "/me");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->pattern, "/Me");  // the record keeps the pattern as registered
  EXPECT_EQ(Find(reg, "GET", "/Me"), nullptr);  // the dispatch lower-cases the request path first

  tavro::BConfig.RouterCaseSensitive = true;
  ControllerRegister exact;
  ASSERT_FALSE(exact.TryAdd("/Me", std::make_shared<MainController>()));
  EXPECT_NE(Find(exact, "GET", "/Me"), nullptr);
  EXPECT_EQ(Find(exact, "GET", "/me"), nullptr);
}

// Registering a second controller on the same pattern does not replace the first one; lookup still
// returns MainController.
TEST_F(Registry, FirstRegisteredWins) {
  ControllerRegister reg;
  ASSERT_FALSE(reg.TryAdd("/", std::make_shared<MainController>()));
  ASSERT_FALSE(reg.TryAdd("/", std::make_shared<LoginController>()));
  const ControllerInfo* r = Find(reg, "GET", "/");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->controllerType->name, "MainController");
}

// initialize builds a new controller on each call by copying the registered instance. Configured
// fields such as Greeting carry over, but a change made to one copy reaches neither the other copy
// nor the prototype, and the copy is a distinct object.
TEST_F(Registry, FreshControllerCopiesTheRegisteredInstance) {
  ControllerRegister reg;
  auto proto = std::make_shared<MainController>();
  proto->Greeting = "configured";
  ASSERT_FALSE(reg.TryAdd("/", proto));
  const ControllerInfo* r = Find(reg, "GET", "/");
  ASSERT_NE(r, nullptr);
  auto a = r->initialize();
  auto b = r->initialize();
  auto* ma = dynamic_cast<MainController*>(a.get());
  ASSERT_NE(ma, nullptr);
  EXPECT_EQ(ma->Greeting, "configured");
  ma->Greeting = "changed by a request";
  EXPECT_EQ(dynamic_cast<MainController*>(b.get())->Greeting, "configured");
  EXPECT_EQ(proto->Greeting, "configured");
  EXPECT_NE(a.get(), static_cast<tavro::ControllerInterface*>(proto.get()));
}

// Positions outside the known set, such as 5 and -1, are refused with an error and leave
// FiltersEnabled false. A successful insert at FinishRouter turns it on.
TEST_F(Registry, FilterPositions) {
  ControllerRegister reg;
  auto f = [](tavro::context::Context&) {};
  EXPECT_EQ(reg.InsertFilter("/*", 5, f).message(), "can not find your filter position");
  EXPECT_EQ(reg.InsertFilter("/*", -1, f).message(), "can not find your filter position");
  EXPECT_FALSE(reg.FiltersEnabled());
  EXPECT_FALSE(reg.InsertFilter("/*", tavro::FinishRouter, f));
  EXPECT_TRUE(reg.FiltersEnabled());
}

// Adds nine routes shared by the reverse-routing tests. They cover a plain route, mapped routes, a
// typed parameter (:id:int), a splat (*), a path with extension (*.*), an optional parameter
// (?:id) and a "*" mapping.
class ReverseRouting : public Registry {
 protected:
  void SetUp() override {
    Registry::SetUp();
    reg.Add("/", std::make_shared<MainController>());
    reg.Add("/article/:ident", std::make_shared<MainController>(), "get:Read");
    reg.Add("/catalog/:ident", std::make_shared<MainController>(), "get:ListByCatalog");
    reg.Add("/login", std::make_shared<LoginController>(), "get:Login;post:DoLogin");
    reg.Add("/me/edit/:id:int", std::make_shared<MainController>(), "post:Update");
    reg.Add("/files/*", std::make_shared<MainController>(), "get:Files");
    reg.Add("/dl/*.*", std::make_shared<MainController>(), "get:Create");
    reg.Add("/api/?:id", std::make_shared<MainController>(), "delete:Remove");
    reg.Add("/any", std::make_shared<LoginController>(), "*:Common");
  }
  ControllerRegister reg;
};

// An endpoint is "Controller.Action", optionally preceded by package parts that must match the end
// of the package path: "other." fails. The values alternate key and value. Keys naming a route
// parameter fill the pattern; other keys go into the query in sorted order, giving "a=1&p=2"
// although p came first. An empty want means no URL can be built.
TEST_F(ReverseRouting, Table) {
  struct Case {
    std::string endpoint;
    std::vector<std::string> values;
    std::string want;
  } cases[] = {
      {"MainController.Read", {":ident", "abc"}, "/article/abc"},
      {"MainController.Read", {":ident", "abc", "p", "2"}, "/article/abc?p=2"},
      {"MainController.Read", {":ident", "abc", "p", "2", "a", "1"}, "/article/abc?a=1&p=2"},
      {"MainController.Read", {}, ""},  // the parameter is required
      {"controllers.MainController.Read", {":ident", "abc"}, "/article/abc"},
      {"app.controllers.MainController.Read", {":ident", "abc"}, "/article/abc"},
      {"other.MainController.Read", {":ident", "abc"}, ""},
      {"MainController.ListByCatalog", {":ident", "notes"}, "/catalog/notes"},
      {"MainController.Get", {}, "/"},  // a route without mapping serves the method names
      {"MainController.GET", {}, "/"},
      {"LoginController.Login", {}, "/login"},
      {"LoginController.DoLogin", {}, "/login"},
      {"LoginController.Common", {}, "/any"},
      {"MainController.Update", {":id", "42"}, "/me/edit/42"},
      {"MainController.Update", {":id", "x"}, ""},  // the expression refuses the value
      {"MainController.Files", {":splat", "a/b"}, "/files/a/b"},
      {"MainController.Create", {":path", "docs/a", ":ext", "txt"}, "/dl/docs/a.txt"},
      {"MainController.Remove", {":id", "7"}, "/api/7"},
      {"MainController.Remove", {}, "/api"},  // the optional parameter may be left out
      {"MainController.Nothing", {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reg.URLForValues(c.endpoint, c.values), c.want) << c.endpoint;
  }
  // URLFor takes the key-value pairs as variadic arguments and formats non-string values, so the
  // integer 2 becomes "p=2".
  EXPECT_EQ(reg.URLFor("MainController.Read", ":ident", "abc", "p", 2), "/article/abc?p=2");
}

// An endpoint without a dot, or an odd number of parameter arguments, returns "" and logs a
// warning instead of failing. LogCapture sends the shared logger's output to memory for this test,
// so the warnings can be searched.
TEST_F(ReverseRouting, MalformedCallsWarnAndGiveNothing) {
  router_test::LogCapture logs;
  EXPECT_EQ(reg.URLFor("Read"), "");
  EXPECT_TRUE(logs.Contains("urlfor endpoint must like path.controller.method")) << logs.All();
  EXPECT_EQ(reg.URLFor("MainController.Read", ":ident"), "");
  EXPECT_TRUE(logs.Contains("urlfor params must key-value pair")) << logs.All();
}

}  // namespace
