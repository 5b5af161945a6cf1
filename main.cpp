// Process entry of the blog.
#include <fmt/format.h>

#include <cstdio>

#include "tavro/config.h"

namespace {

// One line about the settings in force, so an operator sees what was picked up.
void LogSettingsSummary() {
  const tavro::Config& c = tavro::BConfig;
  fmt::print("[I] {} starting: runmode={} http={}:{} admin={}:{} config={}\n", c.AppName, c.RunMode,
             c.Listen.HTTPAddr, c.Listen.HTTPPort, c.Listen.AdminAddr, c.Listen.AdminPort,
             tavro::appConfigPath.empty() ? "(none, built-in values)" : tavro::appConfigPath);
}

}  // namespace

int main(int argc, char** argv) {
  tavro::SettingsSource source;
  source.argv0 = argc > 0 ? argv[0] : "";
  if (tavro::Error err = tavro::InitSettings(source)) {
    fmt::print(stderr, "{}\n", err.message());
    return 1;
  }
  LogSettingsSummary();
  return 0;
}
