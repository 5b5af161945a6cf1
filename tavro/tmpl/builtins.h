#pragma once
// The functions every template can call without registering them.
#include <span>
#include <string_view>

#include "tavro/tmpl/node.h"
#include "tavro/tmpl/value.h"

namespace tavro::tmpl {

struct BuiltinInfo {
  Builtin id;
  const char* name;
  int min_args;
  int max_args;  // -1: no limit
};

// The builtin called `name`, or null.
const BuiltinInfo* find_builtin(std::string_view name);
const BuiltinInfo& builtin_info(Builtin b);
// Runs a builtin (and/or excluded: the executor short-circuits them). Throws FuncError.
Value call_builtin(Builtin b, std::span<const Value> args);

}  // namespace tavro::tmpl
