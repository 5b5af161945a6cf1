// INI text through the parser, every typed lookup and a save followed by a re-parse.
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>
#include <set>
#include <string>

#include "fuzz/entries.h"
#include "tavro/config/config.h"

namespace tavro::fuzz {
namespace {

// Each char goes through tolower as unsigned char, since a negative char value is undefined for
// tolower.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Section names and "section::key" names as they appear in the text, for the lookups.
void CollectNames(std::string_view data, std::set<std::string>& sections, std::set<std::string>& keys) {
  // Keys before any header count under "default"; "[DB]\n Host = x" gives sections default and db,
  // keys host and db::host.
  std::string section = "default";
  sections.insert(section);
  while (!data.empty()) {
    size_t nl = data.find('\n');
    std::string_view line = Trim(data.substr(0, nl));
    data.remove_prefix(nl == std::string_view::npos ? data.size() : nl + 1);
    if (line.size() > 1 && line.front() == '[') {
      size_t close = line.find(']');
      // A header without ']' takes the rest of the line as its name.
      section = Lower(Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1)));
      sections.insert(section);
      continue;
    }
    size_t eq = line.find('=');
    // Lines without '=' (comments, blank lines, junk) give no key.
    if (eq == std::string_view::npos) continue;
    std::string key = Lower(Trim(line.substr(0, eq)));
    keys.insert(key);
    keys.insert(section + "::" + key);
  }
}

// Results are discarded; the lookups only have to run on whatever names the text holds.
void LookUpEverything(const config::Configer& c, const std::set<std::string>& sections,
                      const std::set<std::string>& keys) {
  for (const auto& s : sections) {
    (void)c.GetSection(s);
    (void)c.DIY(s);
  }
  for (const auto& k : keys) {
    (void)c.String(k);
    (void)c.Strings(k);
    (void)c.Bool(k);
    (void)c.Int(k);
    (void)c.Int64(k);
    (void)c.Float(k);
    (void)c.DefaultStrings(k, {"x"});
  }
}

// The process id in the name keeps parallel fuzzer processes from sharing one file.
const std::string& SavePath() {
  // Memory-backed when the system has it: every input is saved once.
  static const std::string path =
      ((std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                  : std::filesystem::temp_directory_path()) /
       ("tavro-fuzz-ini-" + std::to_string(::getpid()) + ".conf"))
          .string();
  return path;
}

}  // namespace

void Ini(std::string_view data) {
  auto parsed = config::NewConfigData("ini", data);
  // Text the parser rejects ends the run; that is not a finding.
  if (!parsed) return;
  config::Configer& c = **parsed;
  std::set<std::string> sections, keys;
  CollectNames(data, sections, keys);
  LookUpEverything(c, sections, keys);
  for (const auto& k : keys) {
    if (k.empty()) continue;
    // Set answers false on success; the value must then read back unchanged.
    Require(!c.Set(k, "v;w"), "Set failed for " + k);
    Require(c.String(k) == "v;w", "Set value not read back for " + k);
  }
  const std::string& path = SavePath();
  // A save that fails ends the run with no check.
  if (c.SaveConfigFile(path)) return;
  auto again = config::NewConfig("ini", path);
  // Removed before the check, so a failed Require leaves no file behind.
  std::filesystem::remove(path);
  Require(again.ok(), "a saved configuration does not parse again: " + (again ? "" : again.error().message()));
  // Every name from the first text is looked up again in the re-read configuration.
  LookUpEverything(**again, sections, keys);
}

}  // namespace tavro::fuzz
