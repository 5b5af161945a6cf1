// The start-up step that compiles the views. It locks the view paths for the rest of the
// process, so each case runs in a child process of its own.
#include <cstdio>
#include <cstdlib>

#include "views_support.h"

namespace {

using tavro::testing::TempDir;
using namespace views_test;

// Runs `scenario` in a child; the child fails with the text the scenario returns.
template <class F>
void InChild(F scenario) {
  EXPECT_EXIT(
      {
        std::string problem = scenario();
        if (!problem.empty()) std::fprintf(stderr, "%s\n", problem.c_str());
        std::exit(problem.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(RegisterTemplate, CompilesTheViewsAndLocksThePaths) {
  TempDir tmp;
  tmp.Write("views/index.html", "<p>{{.}}</p>");
  InChild([&]() -> std::string {
    ResetSettings("prod");
    tavro::BConfig.WebConfig.ViewsPath = tmp / "views";
    if (tavro::Error err = tavro::registerTemplate()) return "start failed: " + err.message();
    if (Render(tmp / "views", "index.html", "a") != "<p>a</p>") return "render: " + Render(tmp / "views", "index.html", "a");
    // The same path again is ignored; a new one is refused.
    if (tavro::Error err = tavro::AddViewPath(tmp / "views")) return "re-adding failed: " + err.message();
    std::string refused = PanicText([&] { (void)tavro::AddViewPath(tmp / "more"); });
    if (refused != "Can not add new view paths after tavro.Run()") return "new path: " + refused;
    return "";
  });
}

TEST(RegisterTemplate, SyntaxErrorStopsTheStart) {
  TempDir tmp;
  tmp.Write("views/index.html", "<p>{{.}</p>");
  InChild([&]() -> std::string {
    ResetSettings("dev");
    LogCapture logs;
    tavro::BConfig.WebConfig.ViewsPath = tmp / "views";
    tavro::Error err = tavro::registerTemplate();
    if (!err) return "start succeeded";
    if (logs.with("parse template err: index.html").size() != 1) return "no parse error entry";
    auto warnings = logs.with("[W] ");
    if (warnings.size() != 1 || warnings[0].find(err.message()) == std::string::npos) return "no warning in dev mode";
    std::string refused = PanicText([&] { (void)tavro::AddViewPath(tmp / "more"); });
    if (refused != "Can not add new view paths after tavro.Run()") return "paths not locked: " + refused;
    return "";
  });
}

TEST(RegisterTemplate, MissingFileStopsTheStartWithoutARaise) {
  TempDir tmp;
  tmp.Write("views/index.html", R"({{template "layout/gone.html"}})");
  InChild([&]() -> std::string {
    ResetSettings("prod");
    LogCapture logs;
    tavro::BConfig.WebConfig.ViewsPath = tmp / "views";
    tavro::Error err;
    try {
      err = tavro::registerTemplate();
    } catch (...) {
      return "raised instead of returning the error";
    }
    if (err.message() != "can't find template file:layout/gone.html") return "error: " + err.message();
    if (!logs.with("[W] ").empty()) return "warning outside dev mode";
    return "";
  });
}

}  // namespace
