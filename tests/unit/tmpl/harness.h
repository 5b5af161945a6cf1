#pragma once
// Shared helpers: run one template text over JSON data and report output or error.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tavro/tmpl/json_value.h"
#include "tavro/tmpl/template.h"

namespace tmpltest {

using tavro::tmpl::Mode;

struct Outcome {
  std::string out;
  std::string err;  // empty on success
};

inline tavro::tmpl::Value data_of(const char* json) {
  if (!json || !*json) return tavro::tmpl::Value();
  return tavro::tmpl::from_json(nlohmann::json::parse(json));
}

inline Outcome run(Mode mode, std::string_view text, const char* json, tavro::tmpl::Options opts = {}) {
  opts.mode = mode;
  tavro::tmpl::Set set(opts);
  Outcome o;
  if (auto err = set.parse("t", text)) {
    o.err = err.message();
    return o;
  }
  if (auto err = set.execute(o.out, "t", data_of(json))) o.err = err.message();
  return o;
}

}  // namespace tmpltest
