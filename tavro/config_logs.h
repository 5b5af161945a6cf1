#pragma once
// Hands the logging settings to the log facility.
#include "tavro/config.h"

namespace tavro {

// Resets the log facility and sets up one output per entry of log.Outputs; an output that fails
// is reported on standard error and the others stay. Then applies FileLineNum.
void applyLogSettings(const LogConfig& log);

}  // namespace tavro
