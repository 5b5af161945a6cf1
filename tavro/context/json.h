#pragma once
// JSON as responses carry it: '<', '>', '&', U+2028 and U+2029 escaped so the text is safe inside
// HTML, numbers in their shortest form, optional two-blank indentation, and optionally every
// non-ASCII character written as a \u escape.
#include <string>

#include <nlohmann/json.hpp>

#include "tavro/base/error.h"

namespace tavro::context {

// Serialises `data` into `out` (replacing it). Objects of nlohmann::json are written with their
// keys in ascending order; use ordered_json for records whose fields keep declaration order.
// Fails, leaving `out` unspecified, for values JSON cannot carry (NaN, infinities).
Error EncodeJSON(std::string& out, const nlohmann::json& data, bool hasIndent = false, bool coding = false);
Error EncodeJSON(std::string& out, const nlohmann::ordered_json& data, bool hasIndent = false,
                 bool coding = false);

}  // namespace tavro::context
