#pragma once
// Internal: reading the JSON configuration texts of outputs. Keys match without regard to case.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "tavro/base/error.h"

namespace tavro::logs {

// Parses `config` as a JSON object; `what` names the output in error texts.
tavro::Result<nlohmann::json> ParseJSONConfig(std::string_view config, std::string_view what);
// The member `key`, or nullptr.
const nlohmann::json* FindKey(const nlohmann::json& obj, std::string_view key);
// Reads an integer/boolean/text member into `out` when present; an error when its type differs.
tavro::Error ReadInt(const nlohmann::json& obj, std::string_view key, std::string_view what, int& out);
tavro::Error ReadBool(const nlohmann::json& obj, std::string_view key, std::string_view what, bool& out);
tavro::Error ReadText(const nlohmann::json& obj, std::string_view key, std::string_view what,
                      std::string& out);

}  // namespace tavro::logs
