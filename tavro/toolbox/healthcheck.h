#pragma once
// Health checks shown by the monitor's "/healthcheck" page.
#include <map>
#include <memory>
#include <string>

#include "tavro/base/error.h"

namespace tavro::toolbox {

class HealthChecker {
 public:
  virtual ~HealthChecker() = default;
  // Nothing when healthy, else what is wrong.
  virtual Error Check() = 0;
};

// The registered checkers by name; filled at start-up, read by the monitor.
extern std::map<std::string, std::shared_ptr<HealthChecker>> AdminCheckList;

// Registers (or replaces) a checker.
void AddHealthCheck(const std::string& name, std::shared_ptr<HealthChecker> checker);

}  // namespace tavro::toolbox
