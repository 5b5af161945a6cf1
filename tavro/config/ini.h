#pragma once
// The INI format: sections, "#"/";" comments, quoted values, includes and ${ENV} values.
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/config/config.h"

namespace tavro::config {

// Lines longer than this reach the parser in pieces, each handled as a line of its own.
inline constexpr size_t kIniLinePiece = 4096;

class IniConfigContainer;

// The "ini" adapter.
class IniConfig : public Config {
 public:
  // Reads and parses a file; includes are relative to the file's directory.
  Result<ConfigerPtr> Parse(const std::string& filename) const override;
  // Parses bytes; includes are relative to "<tmp>/tavro-<user>", which is created first.
  Result<ConfigerPtr> ParseData(std::string_view data) const override;
};

// A parsed INI configuration. Section names and keys are lower case; "default" is the section
// of keys before any header.
class IniConfigContainer : public Configer {
 public:
  using Section = std::map<std::string, std::string, std::less<>>;

  Result<bool> Bool(std::string_view key) const override;
  Result<nlohmann::json> DIY(std::string_view key) const override;
  Result<double> Float(std::string_view key) const override;
  Result<std::map<std::string, std::string>> GetSection(std::string_view section) const override;
  Result<int64_t> Int(std::string_view key) const override;
  Result<int64_t> Int64(std::string_view key) const override;
  Error SaveConfigFile(const std::string& filename) const override;
  Error Set(std::string_view key, std::string_view value) override;
  std::string String(std::string_view key) const override;
  std::vector<std::string> Strings(std::string_view key) const override;

  // The comment that stood before a section header, if any.
  std::optional<std::string> SectionComment(std::string_view section) const;
  // The comment that stood before a key's line, if any.
  std::optional<std::string> KeyComment(std::string_view section, std::string_view key) const;

 private:
  friend class IniParser;
  std::string Get(std::string_view key) const;

  mutable std::shared_mutex mu_;
  std::map<std::string, Section, std::less<>> data_;
  std::map<std::string, std::string, std::less<>> sectionComment_;
  std::map<std::string, std::string, std::less<>> keyComment_;  // "section.key"
};

}  // namespace tavro::config
