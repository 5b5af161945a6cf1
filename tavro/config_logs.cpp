/*
 * SetLogger is only called after Reset, so repeated calls replace outputs rather than add them;
 * call depth is always set to 4.
 */
#include "tavro/config_logs.h"

#include <cstdio>

#include "tavro/base/sprintf.h"
#include "tavro/logs/log.h"

namespace tavro {

void applyLogSettings(const LogConfig& log) {
  logs::Reset();
  for (const auto& [name, cfg] : log.Outputs) {
    if (tavro::Error err = logs::SetLogger(name, cfg)) {
      std::fputs(Sprintf("%s with the config %q got err:%s\n", name, cfg, err.message()).c_str(), stderr);
    }
  }
  logs::EnableFuncCallDepth(log.FileLineNum);
  logs::SetLogFuncCallDepth(4);
}

}  // namespace tavro
