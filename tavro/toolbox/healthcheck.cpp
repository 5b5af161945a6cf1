/*
 * Holds the registry of health checkers; registering an existing name replaces its checker.
 */
#include "tavro/toolbox/healthcheck.h"

namespace tavro::toolbox {

std::map<std::string, std::shared_ptr<HealthChecker>> AdminCheckList;

void AddHealthCheck(const std::string& name, std::shared_ptr<HealthChecker> checker) {
  AdminCheckList[name] = std::move(checker);
}

}  // namespace tavro::toolbox
