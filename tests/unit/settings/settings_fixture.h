#pragma once
// A working directory, a separate executable directory and a private environment for loading.
#include <map>
#include <optional>
#include <string>

#include "tavro/config.h"
#include "tests/support/temp_dir.h"

namespace tavro::testing {

struct SettingsFixture {
  TempDir work;
  TempDir exe;
  std::map<std::string, std::string> env;

  SettingsSource Source() const {
    SettingsSource s;
    s.argv0 = (exe.path() / "blog").string();
    s.workDir = work.path().string();
    s.getenv = [vars = env](const std::string& name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    return s;
  }

  // Writes conf/app.conf and a flag file into the working directory.
  void Conf(std::string_view text, std::string_view flag = "flag text") const {
    work.Write("conf/app.conf", text);
    work.Write("flag", flag);
  }

  Result<LoadedSettings> Load() const { return LoadSettings(Source()); }
};

}  // namespace tavro::testing
