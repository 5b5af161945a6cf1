#pragma once
// Captures what the shared logger writes, for tests that check log lines.
#include <mutex>
#include <string>
#include <vector>

#include "tavro/logs/log.h"
#include "tavro/logs/logger.h"

namespace router_test {

class LogCapture {
 public:
  // Replaces the shared logger's outputs by one that records every message.
  LogCapture() {
    static std::once_flag once;
    std::call_once(once, [] {
      tavro::logs::Register("routertest", [] { return std::make_unique<Output>(); });
    });
    Lines().clear();
    tavro::logs::Reset();
    (void)tavro::logs::SetLogger("routertest", "");
    tavro::logs::SetLevel(7);
  }
  ~LogCapture() {
    tavro::logs::Reset();
    (void)tavro::logs::SetLogger("console", "");
  }
  // Every message so far.
  std::vector<std::string> Messages() const {
    std::lock_guard lock(Mu());
    return Lines();
  }
  // True when some message contains text.
  bool Contains(std::string_view text) const {
    for (const auto& l : Messages()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string All() const {
    std::string out;
    for (const auto& l : Messages()) out += l + "\n";
    return out;
  }

 private:
  static std::mutex& Mu() {
    static std::mutex mu;
    return mu;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  class Output : public tavro::logs::Logger {
   public:
    tavro::Error Init(std::string_view) override { return {}; }
    tavro::Error WriteMsg(std::chrono::system_clock::time_point, std::string_view msg, int) override {
      std::lock_guard lock(Mu());
      Lines().emplace_back(msg);
      return {};
    }
    void Destroy() override {}
    void Flush() override {}
  };
};

}  // namespace router_test
