#pragma once
// The console output: one line per message on standard output, with a time header and colours.
#include <cstdio>
#include <iosfwd>
#include <mutex>

#include "tavro/logs/level.h"
#include "tavro/logs/logger.h"

namespace tavro::logs {

class ConsoleWriter final : public Logger {
 public:
  // Config keys: "level" (integer), "color" (boolean). Set before the output is shared.
  int Level = LevelDebug;
  bool Colorful = true;

  tavro::Error Init(std::string_view config) override;
  // Writes "<time header><ESC[colour m><msg><ESC[0m>\n" in one piece, unless level > Level.
  tavro::Error WriteMsg(std::chrono::system_clock::time_point when, std::string_view msg,
                        int level) override;
  void Destroy() override {}
  void Flush() override;

  // Redirects the lines to `f` (nullptr: standard output) or to `os` (for tests and tools).
  void SetOutput(std::FILE* f);
  void SetOutput(std::ostream* os);

 private:
  std::mutex mu_;  // one line at a time
  std::FILE* file_ = stdout;
  std::ostream* stream_ = nullptr;
};

}  // namespace tavro::logs
