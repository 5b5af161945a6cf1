#pragma once
// The JSON format: a top-level object whose keys are looked up as they are written; nested
// objects are reached with "outer::inner". A top-level array is kept under "rootArray".
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "tavro/config/config.h"

namespace tavro::config {

// The "json" adapter. Text values of the form ${NAME} / ${NAME||default} are expanded.
class JSONConfig : public Config {
 public:
  Result<ConfigerPtr> Parse(const std::string& filename) const override;
  Result<ConfigerPtr> ParseData(std::string_view data) const override;
};

class JSONConfigContainer : public Configer {
 public:
  explicit JSONConfigContainer(nlohmann::json data) : data_(std::move(data)) {}

  Result<bool> Bool(std::string_view key) const override;
  Result<nlohmann::json> DIY(std::string_view key) const override;
  Result<double> Float(std::string_view key) const override;
  // A nested object's members, texts as they are and other values in JSON form.
  Result<std::map<std::string, std::string>> GetSection(std::string_view section) const override;
  Result<int64_t> Int(std::string_view key) const override;
  Result<int64_t> Int64(std::string_view key) const override;
  // Writes the object indented by two blanks.
  Error SaveConfigFile(const std::string& filename) const override;
  // Stores a text under the top-level key (no "::" resolution).
  Error Set(std::string_view key, std::string_view value) override;
  std::string String(std::string_view key) const override;
  std::vector<std::string> Strings(std::string_view key) const override;

 private:
  // The value under key, or null when absent.
  nlohmann::json Get(std::string_view key) const;
  Result<int64_t> Integer(std::string_view key, const char* notValid) const;

  mutable std::shared_mutex mu_;
  nlohmann::json data_;
};

}  // namespace tavro::config
