#pragma once
// Configuration files behind named adapters ("ini", "json") and the typed lookups they answer.
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavro/base/error.h"

namespace tavro::config {

// The lookups of a parsed configuration. Keys may name a section as "section::key".
// Lookups never fail for absent keys: texts are empty, lists empty, conversions fail.
class Configer {
 public:
  virtual ~Configer() = default;
  // ParseBool of the value.
  virtual Result<bool> Bool(std::string_view key) const = 0;
  // The raw value under the key (for INI: the whole section named by the key).
  virtual Result<nlohmann::json> DIY(std::string_view key) const = 0;
  virtual Result<double> Float(std::string_view key) const = 0;
  // The keys and values of one section.
  virtual Result<std::map<std::string, std::string>> GetSection(std::string_view section) const = 0;
  // The value as a signed decimal integer.
  virtual Result<int64_t> Int(std::string_view key) const = 0;
  virtual Result<int64_t> Int64(std::string_view key) const = 0;
  // Writes the configuration to a file (created or truncated).
  virtual Error SaveConfigFile(const std::string& filename) const = 0;
  // Stores a value under the key.
  virtual Error Set(std::string_view key, std::string_view value) = 0;
  // The value, or empty text.
  virtual std::string String(std::string_view key) const = 0;
  // The value split at every ";" (pieces kept as they are); empty when the value is empty.
  virtual std::vector<std::string> Strings(std::string_view key) const = 0;

  // The typed lookups above with a fallback: def when the lookup fails (or, for texts and
  // lists, is empty). Built once here on the virtual lookups, so every adapter shares them.
  bool DefaultBool(std::string_view key, bool def) const;
  double DefaultFloat(std::string_view key, double def) const;
  int64_t DefaultInt(std::string_view key, int64_t def) const;
  int64_t DefaultInt64(std::string_view key, int64_t def) const;
  std::string DefaultString(std::string_view key, std::string_view def) const;
  std::vector<std::string> DefaultStrings(std::string_view key, std::vector<std::string> def) const;
};

using ConfigerPtr = std::shared_ptr<Configer>;

// A configuration format: parses a file or bytes in memory.
class Config {
 public:
  virtual ~Config() = default;
  virtual Result<ConfigerPtr> Parse(const std::string& filename) const = 0;
  virtual Result<ConfigerPtr> ParseData(std::string_view data) const = 0;
};

// Adds an adapter. A null adapter or a second one under the same name is a programming error
// (std::logic_error). "ini" and "json" are present from the first use of the registry.
void Register(const std::string& name, std::shared_ptr<const Config> adapter);

// Parses a file with the named adapter.
Result<ConfigerPtr> NewConfig(std::string_view adapterName, const std::string& filename);
// Parses bytes in memory with the named adapter.
Result<ConfigerPtr> NewConfigData(std::string_view adapterName, std::string_view data);

// An empty configuration: lookups are empty, Set stores under the lower-cased key.
ConfigerPtr NewFakeConfig();

// "${NAME}" or "${NAME||default}" becomes the environment value (or the default when that is
// empty); any other value is returned unchanged.
std::string ExpandValueEnv(std::string_view value);

// The values ParseBool understands; monostate stands for an absent value.
using BoolInput = std::variant<std::monostate, bool, std::string_view, int8_t, int32_t, int64_t, double>;

// Accepts 1/t/true/yes/y/on and 0/f/false/no/n/off in their usual cases, 0 and 1 as numbers,
// and booleans; anything else fails with "parsing %q: invalid syntax".
Result<bool> ParseBool(const BoolInput& value);

}  // namespace tavro::config
