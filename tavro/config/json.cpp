/*
 * Parses JSON text into a shared container and answers typed lookups on it. Parse reads a file and
 * hands its bytes to ParseData, which nests a top-level array under "rootArray", rejects other
 * non-object roots, and passes every text value through ExpandValueEnv once before the container
 * is built. The typed readers go through Get, which takes the shared lock, walks "::"-separated
 * parts through nested objects and returns a copy. GetSection and SaveConfigFile take the shared
 * lock themselves, and Set takes it exclusively.
 */
#include "tavro/config/json.h"

#include <cmath>
#include <mutex>

#include "tavro/config/convert.h"
#include "tavro/config/osfile.h"

namespace tavro::config {
namespace {

// Recurses into arrays and objects so text at any depth is passed to ExpandValueEnv; numbers,
// booleans and null are left as they are.
void ExpandEnvValues(nlohmann::json& v) {
  if (v.is_string()) {
    v = ExpandValueEnv(v.get_ref<const std::string&>());
  } else if (v.is_structured()) {
    for (auto& item : v) ExpandEnvValues(item);
  }
}

// Splits at every "::".
std::vector<std::string_view> SplitSections(std::string_view key) {
  std::vector<std::string_view> parts;
  // "a::b::c" gives "a", "b", "c"; a key without "::" gives itself as the only part; "a::" gives
  // "a" and an empty last part.
  while (true) {
    size_t sep = key.find("::");
    parts.push_back(key.substr(0, sep));
    if (sep == std::string_view::npos) break;
    key.remove_prefix(sep + 2);
  }
  return parts;
}

}  // namespace

Result<ConfigerPtr> JSONConfig::Parse(const std::string& filename) const {
  auto data = ReadFile(filename);
  if (!data) return data.error();
  return ParseData(*data);
}

Result<ConfigerPtr> JSONConfig::ParseData(std::string_view data) const {
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(data);
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what());
  }
  // "[1,2]" becomes {"rootArray":[1,2]}, so lookups always start from an object.
  if (parsed.is_array()) {
    parsed = nlohmann::json{{"rootArray", std::move(parsed)}};
  } else if (!parsed.is_object()) {
    return Error("json: the top level must be an object or an array");
  }
  ExpandEnvValues(parsed);
  return ConfigerPtr(std::make_shared<JSONConfigContainer>(std::move(parsed)));
}

nlohmann::json JSONConfigContainer::Get(std::string_view key) const {
  // An empty key is reported as missing by every caller, since they treat null as absent.
  if (key.empty()) return nullptr;
  std::shared_lock lock(mu_);
  const nlohmann::json* cur = &data_;
  for (std::string_view part : SplitSections(key)) {
    // The walk ends as missing when a part lands on a non-object, e.g. "a::b" where "a" is 5, or
    // when the member is absent.
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(part);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  // The copy is made under the lock, so callers convert it after the lock is released.
  return *cur;
}

std::string JSONConfigContainer::String(std::string_view key) const {
  auto v = Get(key);
  // Non-text values, numbers included, give an empty string rather than their JSON form.
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::vector<std::string> JSONConfigContainer::Strings(std::string_view key) const {
  std::string v = String(key);
  std::vector<std::string> out;
  // An absent or empty value gives no elements; "a;;b" gives "a", "", "b", and a trailing ";" adds
  // a final empty element.
  if (v.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t sep = v.find(';', start);
    out.push_back(v.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  return out;
}

Result<bool> JSONConfigContainer::Bool(std::string_view key) const {
  auto v = Get(key);
  // A stored JSON null counts as missing, because Get also returns null for absent keys.
  if (v.is_null()) return Error("not exist key: " + Quote(key));
  if (v.is_boolean()) return ParseBool(v.get<bool>());
  if (v.is_number_integer()) return ParseBool(v.get<int64_t>());
  if (v.is_number()) return ParseBool(v.get<double>());
  if (v.is_string()) return ParseBool(std::string_view(v.get_ref<const std::string&>()));
  return ParseBool(std::string_view(v.dump()));
}

Result<int64_t> JSONConfigContainer::Integer(std::string_view key, const char* notValid) const {
  auto v = Get(key);
  if (v.is_null()) return Error("not exist key:" + std::string(key));
  // Unsigned values are checked first and only those up to INT64_MAX are accepted, so
  // 18446744073709551615 is an error rather than a wrapped negative.
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return Error(notValid);
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    // Fractions are truncated toward zero: 3.9 gives 3 and -3.9 gives -3; the bounds are -2^63
    // inclusive and 2^63 exclusive.
    double d = std::trunc(v.get<double>());
    // Only whole numbers that fit are converted; anything else has no integer meaning.
    if (!std::isfinite(d) || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) return Error(notValid);
    return static_cast<int64_t>(d);
  }
  // Int and Int64 differ only in the error text used for other types.
  if (v.is_string()) return ParseInt(v.get_ref<const std::string&>(), "strconv.Atoi");
  return Error(notValid);
}

Result<int64_t> JSONConfigContainer::Int(std::string_view key) const { return Integer(key, "not valid value"); }

Result<int64_t> JSONConfigContainer::Int64(std::string_view key) const { return Integer(key, "not int64 value"); }

Result<double> JSONConfigContainer::Float(std::string_view key) const {
  auto v = Get(key);
  if (v.is_null()) return Error("not exist key:" + std::string(key));
  // Integers are accepted and converted to double; text, even "1.5", is not.
  if (v.is_number()) return v.get<double>();
  return Error("not float64 value");
}







Result<nlohmann::json> JSONConfigContainer::DIY(std::string_view key) const {
  auto v = Get(key);
  if (v.is_null()) return Error("not exist key");
  return v;
}

Result<std::map<std::string, std::string>> JSONConfigContainer::GetSection(std::string_view section) const {
  std::shared_lock lock(mu_);
  // Only top-level members are found; unlike Get, "::" is not resolved here.
  auto it = data_.find(section);
  if (it == data_.end()) return Error("nonexist section " + std::string(section));
  if (!it->is_object()) return Error("not a section: " + std::string(section));
  std::map<std::string, std::string> out;
  // 5 gives "5", true gives "true", and a nested object gives its compact JSON.
  for (auto& [k, v] : it->items()) out[k] = v.is_string() ? v.get<std::string>() : v.dump();
  return out;
}

Error JSONConfigContainer::Set(std::string_view key, std::string_view value) {
  std::unique_lock lock(mu_);
  // Creates or replaces a top-level member with text even where it held an object; "a::b" becomes
  // a member with that literal name.
  data_[std::string(key)] = std::string(value);
  return {};
}

Error JSONConfigContainer::SaveConfigFile(const std::string& filename) const {
  std::string text;
  {
    std::shared_lock lock(mu_);
    // The text is built under the lock and written after release, so a slow write does not hold
    // back Set.
    text = data_.dump(2);
  }
  return WriteFile(filename, text);
}

}  // namespace tavro::config
