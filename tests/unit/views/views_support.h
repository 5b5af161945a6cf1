#pragma once
// Helpers of the view tests: a log output that keeps its lines, fixture view directories, and
// rendering of one compiled set.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tavro/config.h"
#include "tavro/context/panic.h"
#include "tavro/logs/log.h"
#include "tavro/logs/logger.h"
#include "tavro/template.h"
#include "tavro/templatefunc.h"
#include "tests/support/temp_dir.h"

namespace views_test {

// Every line written through the shared logger, while a LogCapture is alive.
class LogCapture {
 public:
  LogCapture() {
    static bool registered = [] {
      tavro::logs::Register("views-memory", [] { return std::make_unique<Output>(); });
      return true;
    }();
    (void)registered;
    clear();
    (void)tavro::logs::SetLogger("views-memory");
  }
  ~LogCapture() { (void)tavro::logs::DelLogger("views-memory"); }

  // The lines so far that contain `part`.
  std::vector<std::string> with(std::string_view part) const {
    std::lock_guard lock(mu());
    std::vector<std::string> out;
    for (const auto& l : lines())
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }
  void clear() {
    std::lock_guard lock(mu());
    lines().clear();
  }

 private:
  struct Output : tavro::logs::Logger {
    tavro::Error Init(std::string_view) override { return {}; }
    tavro::Error WriteMsg(std::chrono::system_clock::time_point, std::string_view msg, int) override {
      std::lock_guard lock(mu());
      lines().emplace_back(msg);
      return {};
    }
    void Destroy() override {}
    void Flush() override {}
  };
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
};

// The settings and function table the views need, reset for each test.
inline void ResetSettings(std::string runMode = "dev") {
  tavro::BConfig = tavro::Config{};
  tavro::BConfig.RunMode = std::move(runMode);
  tavro::logs::SetLevel(tavro::logs::LevelDebug);
  tavro::initTplFuncMap();
}

// Executes set `name` of `dir` with `data`: the output, or "ERROR: " and the message.
inline std::string Render(const std::string& dir, const std::string& name, const tavro::tmpl::Value& data = {}) {
  std::string out;
  if (tavro::Error err = tavro::ExecuteViewPathTemplate(out, name, dir, data)) return out + "ERROR: " + err.message();
  return out;
}

// The text of the failure raised by `fn`, or "" when it returns.
template <class F>
std::string PanicText(F fn) {
  try {
    fn();
  } catch (const tavro::context::Panic& p) {
    return p.what();
  }
  return "";
}

// Moves a file's modification time into the past, so a rebuild may trust it as unchanged.
inline void Age(const std::string& path, std::chrono::seconds by = std::chrono::seconds(60)) {
  auto t = std::filesystem::last_write_time(path);
  std::filesystem::last_write_time(path, t - by);
}

}  // namespace views_test
