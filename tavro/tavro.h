#pragma once
// The framework's entry points for an application: register routes, add start hooks, run.
//
//   tavro::InitSettings({});                              // settings and conf/app.conf
//   tavro::Router("/article/:ident", std::make_shared<MainController>(), "get:Read");
//   tavro::Run();                                         // returns when a listener fails
#include <memory>
#include <string_view>

#include "tavro/app.h"
#include "tavro/config.h"
#include "tavro/hooks.h"
#include "tavro/router.h"

namespace tavro {

// The framework's version text.
inline constexpr std::string_view VERSION = "1.9.2";

// Registers a controller under rootpath on ZelApp's registry (at most one mapping string) and
// returns ZelApp. A registration error stops the process.
template <class T, class... M>
App& Router(std::string_view rootpath, std::shared_ptr<T> c, const M&... mappingMethods) {
  ZelApp->Handlers->Add(rootpath, std::move(c), mappingMethods...);
  return *ZelApp;
}

// Applies a Run parameter to the listener settings: split at every ":", a non-empty first piece
// replaces HTTPAddr, a non-empty second piece replaces HTTPPort (0 when it is no integer).
void applyRunAddress(std::string_view param, Listen& listen);

// Applies the parameter (when not empty), runs the start hooks (an error stops the process) and
// serves with ZelApp until a listener fails.
void Run(std::string_view params = {});

}  // namespace tavro
