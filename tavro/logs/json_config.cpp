/*
 * Parses output configurations into nlohmann::json objects and reads typed members by
 * case-insensitive key. When the key is absent the target is left unchanged; when the type differs
 * an error naming the output is returned.
 */
#include "tavro/logs/json_config.h"

#include <limits>

#include "tavro/base/sprintf.h"

namespace tavro::logs {
namespace {
// Case folding covers ASCII only: "Level" matches "level", but non-ASCII letters must match
// exactly.
bool SameFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

tavro::Error TypeError(std::string_view what, std::string_view key, std::string_view type) {
  return tavro::Error(Sprintf("logs: %s config: %q must be %s", what, key, type));
}
}  // namespace

tavro::Result<nlohmann::json> ParseJSONConfig(std::string_view config, std::string_view what) {
  // With exceptions off, invalid JSON yields a discarded value instead of throwing.
  nlohmann::json j = nlohmann::json::parse(config.begin(), config.end(), nullptr, false);
  if (j.is_discarded()) return tavro::Error(Sprintf("logs: %s config is not valid JSON: %s", what, config));
  if (!j.is_object()) return tavro::Error(Sprintf("logs: %s config must be a JSON object", what));
  return j;
}

const nlohmann::json* FindKey(const nlohmann::json& obj, std::string_view key) {
  // A linear scan in the object's iteration order; when two members differ only in case, the first
  // one reached wins.
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (SameFold(it.key(), key)) return &it.value();
  return nullptr;
}

tavro::Error ReadInt(const nlohmann::json& obj, std::string_view key, std::string_view what, int& out) {
  const nlohmann::json* v = FindKey(obj, key);
  if (!v) return {};
  // A number written with a fraction or exponent, such as 3.0, is not an integer here and is
  // rejected.
  if (!v->is_number_integer()) return TypeError(what, key, "an integer");
  auto n = v->get<long long>();
  // Values beyond the int range, such as 3000000000, give the same type error.
  if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
    return TypeError(what, key, "an integer");
  out = static_cast<int>(n);
  return {};
}

tavro::Error ReadBool(const nlohmann::json& obj, std::string_view key, std::string_view what, bool& out) {
  const nlohmann::json* v = FindKey(obj, key);
  if (!v) return {};
  if (!v->is_boolean()) return TypeError(what, key, "true or false");
  out = v->get<bool>();
  return {};
}

tavro::Error ReadText(const nlohmann::json& obj, std::string_view key, std::string_view what,
                      std::string& out) {
  const nlohmann::json* v = FindKey(obj, key);
  if (!v) return {};
  if (!v->is_string()) return TypeError(what, key, "a text");
  out = v->get<std::string>();
  return {};
}

}  // namespace tavro::logs
