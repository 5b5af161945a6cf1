#pragma once
// Tasks the monitor lists on its "/task" page and can run on demand.
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "tavro/base/error.h"

namespace tavro::toolbox {

class Tasker {
 public:
  virtual ~Tasker() = default;
  // Runs the task once; the error when it failed.
  virtual Error Run() = 0;
  // When it runs, as written by its owner.
  virtual std::string GetSpec() const = 0;
  // What it reports about itself.
  virtual std::string GetStatus() const = 0;
  // When it last ran (the epoch when never).
  virtual std::chrono::system_clock::time_point GetPrev() const = 0;
};

// The registered tasks by name; filled at start-up, read by the monitor.
extern std::map<std::string, std::shared_ptr<Tasker>> AdminTaskList;

// Registers (or replaces) a task.
void AddTask(const std::string& name, std::shared_ptr<Tasker> task);
// Removes a task; nothing when there is none of that name.
void DeleteTask(const std::string& name);

}  // namespace tavro::toolbox
