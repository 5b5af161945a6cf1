#pragma once
// The per-request data map: one map per request, shared by the context, the controller and the
// templates. Its value type is named here once so the rest of the framework never spells it.
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace tavro::context {

// A dynamic value of the data map.
using DataValue = nlohmann::json;
// Text keys in byte order.
using DataMap = std::map<std::string, DataValue, std::less<>>;

// The JSON form of a data value (what ServeJSON and RenderMethodResult write).
nlohmann::json DataToJSON(const DataValue& value);

}  // namespace tavro::context
