#include "tavro/config_logs.h"

#include <fmt/format.h>

#include <cstdio>

#include "tavro/config/convert.h"

namespace tavro {

// Interim until the log facility lands: only the console output exists.
void applyLogSettings(const LogConfig& log) {
  for (const auto& [name, cfg] : log.Outputs) {
    if (name == "console") continue;
    fmt::print(stderr, "{} with the config {} got err:{}\n", name, config::Quote(cfg), "not supported yet");
  }
}

}  // namespace tavro
