/*
 * Starts the application: Run applies an optional address parameter to the listener settings,
 * installs reverse routing through ZelApp's registry, runs the start hooks and serves.
 */
#include "tavro/tavro.h"

#include <charconv>
#include <vector>

#include "tavro/controller.h"

namespace tavro {

namespace {

// A whole decimal integer with an optional sign; 0 for anything else.
int64_t atoiOrZero(std::string_view s) {
  // The "+" is dropped because from_chars does not accept it; "+-5" keeps it, so parsing fails and
  // gives 0.
  if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // For example, "80x" stops before the end and gives 0.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return 0;
  return v;
}

}  // namespace

void applyRunAddress(std::string_view param, Listen& listen) {
  if (param.empty()) return;
  std::vector<std::string_view> pieces;
  for (;;) {
    std::size_t colon = param.find(':');
    pieces.push_back(param.substr(0, colon));
    if (colon == std::string_view::npos) break;
    param.remove_prefix(colon + 1);
  }
  // For example, ":8080" keeps the address and sets port 8080; pieces after the second are
  // ignored.
  if (!pieces[0].empty()) listen.HTTPAddr = std::string(pieces[0]);
  if (pieces.size() > 1 && !pieces[1].empty()) listen.HTTPPort = atoiOrZero(pieces[1]);
}

void Run(std::string_view params) {
  applyRunAddress(params, BConfig.Listen);
  // Controllers reverse-route through the application's registry.
  SetURLForFunc([app = ZelApp](std::string_view endpoint, const std::vector<std::string>& values) {
    return app->Handlers->URLForValues(endpoint, values);
  });
  if (Error e = initBeforeHTTPRun()) ExitWithError(e);
  ZelApp->Run();
}

}  // namespace tavro
