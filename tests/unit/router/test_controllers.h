#pragma once
// Controllers shared by the registry and dispatch tests. Each records the operations the
// dispatch drives on it, so tests can check their order.
#include <boost/describe/class.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "tavro/controller.h"

namespace app::controllers {

// The operations run by the controllers of the current test, in order.
inline std::vector<std::string>& Trace() {
  static std::vector<std::string> t;
  return t;
}

class BaseController : public tavro::Controller {
 public:
  void Prepare() override {
    Trace().push_back("Prepare");
    if (Ctx->Input.Query("prepare") == "redirect") Redirect("/elsewhere", 302);
  }
  void Finish() override { Trace().push_back("Finish"); }
  void URLMapping() override { Trace().push_back("URLMapping"); }
  // An action every derived controller offers.
  void Common() {
    Trace().push_back("Common");
    Ctx->WriteString("common");
  }
  BOOST_DESCRIBE_CLASS(BaseController, (tavro::Controller), (Common), (), ())
};

class MainController : public BaseController {
 public:
  // Copied into every request's controller.
  std::string Greeting = "hello";

  void Get() override {
    Trace().push_back("Get");
    Ctx->WriteString(Greeting + " from Get");
  }
  void Read() {
    Trace().push_back("Read");
    Ctx->WriteString("read " + std::string(Ctx->Input.Param(":ident")));
  }
  void ListByCatalog() { Trace().push_back("ListByCatalog"); }
  void Create() {
    Trace().push_back("Create");
    Ctx->WriteString("create");
  }
  void Update() {
    Trace().push_back("Update");
    Ctx->WriteString("update");
  }
  void Remove() {
    Trace().push_back("Remove");
    Ctx->WriteString("remove");
  }
  void Files() {
    Trace().push_back("Files");
    Ctx->WriteString(std::string(Ctx->Input.Param(":splat")) + "|" + std::string(Ctx->Input.Param("0")) + "|" +
                     std::string(Ctx->Input.Param("1")));
  }
  // Not an action: it takes an argument.
  void Helper(int) {}
  // Not described, so not an action either.
  void Hidden() {}
  BOOST_DESCRIBE_CLASS(MainController, (BaseController), (Read, ListByCatalog, Create, Update, Remove, Files, Helper),
                       (), ())
};

class LoginController : public BaseController {
 public:
  void Login() { Ctx->WriteString("login form"); }
  void DoLogin() { Ctx->WriteString("logged in"); }
  BOOST_DESCRIBE_CLASS(LoginController, (BaseController), (Login, DoLogin), (), ())
};

// Stops in the ways the controller base offers, by the "how" value of the request.
class AbortController : public tavro::Controller {
 public:
  void Go() {
    Trace().push_back("Go");
    std::string how = Ctx->Input.Query("how");
    if (how == "404") Abort("404");
    if (how == "400") Abort("400");
    if (how == "custom") CustomAbort(418, "short and stout");
    if (how == "stop") {
      Ctx->WriteString("written before the stop");
      StopRun();
    }
    if (how == "crash") throw std::runtime_error("something broke");
    if (how == "status") {
      Ctx->Output.SetStatus(201);  // nothing written: the dispatch sends it at the end
      return;
    }
    Ctx->WriteString("went on");
  }
  void Finish() override { Trace().push_back("Finish"); }
  BOOST_DESCRIBE_CLASS(AbortController, (tavro::Controller), (Go), (), ())
};

// Not a controller at all.
struct NotAController {
  void Read() {}
};

}  // namespace app::controllers
