/*
 * Keeps the monitor's named tasks in a global map; adding under an existing name replaces the
 * task.
 */
#include "tavro/toolbox/task.h"

namespace tavro::toolbox {

std::map<std::string, std::shared_ptr<Tasker>> AdminTaskList;

void AddTask(const std::string& name, std::shared_ptr<Tasker> task) { AdminTaskList[name] = std::move(task); }

void DeleteTask(const std::string& name) { AdminTaskList.erase(name); }

}  // namespace tavro::toolbox
