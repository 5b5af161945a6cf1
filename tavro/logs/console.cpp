/*
 * Formats each message as a time header plus text, wrapped in the level's colour codes when
 * colouring is on. It then writes the line whole, under a mutex, to a redirected stream if one is
 * set, or else to a C file. Init changes only the level and colour settings that its JSON names.
 */
#include "tavro/logs/console.h"

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "tavro/base/sprintf.h"
#include "tavro/logs/json_config.h"
#include "tavro/logs/time_format.h"

namespace tavro::logs {

tavro::Error ConsoleWriter::Init(std::string_view config) {
  // An empty config is not parsed and leaves Level and Colorful as they are.
  if (config.empty()) return {};
  auto parsed = ParseJSONConfig(config, "console");
  if (!parsed) return parsed.error();
  if (auto err = ReadInt(*parsed, "level", "console", Level)) return err;
  return ReadBool(*parsed, "color", "console", Colorful);
}

tavro::Error ConsoleWriter::WriteMsg(std::chrono::system_clock::time_point when,
                                     std::string_view msg, int level) {
  if (level > Level) return {};
  std::string line;
  line.reserve(24 + msg.size() + 16);
  AppendTimeHeader(line, when);
  std::string_view color = LevelColor(level);
  // Levels outside 0..7, such as levelLoggerImpl, have no colour, so they are written plain even
  // with Colorful on.
  if (Colorful && !color.empty()) {
    line += "\x1b[";
    line += color;
    line += 'm';
    line += msg;
    line += "\x1b[0m";
  } else {
    line += msg;
  }
  line += '\n';

  // The line is built before locking, so the lock covers only the write and the flush.
  std::lock_guard lk(mu_);
  if (stream_) {
    stream_->write(line.data(), static_cast<std::streamsize>(line.size()));
    stream_->flush();
    if (!*stream_) return tavro::Error("console: write failed");
    return {};
  }
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0)
    return tavro::Error(Sprintf("console: write failed: %s", std::strerror(errno)));
  return {};
}

void ConsoleWriter::Flush() {
  std::lock_guard lk(mu_);
  if (stream_) stream_->flush();
  else std::fflush(file_);
}

void ConsoleWriter::SetOutput(std::FILE* f) {
  std::lock_guard lk(mu_);
  file_ = f ? f : stdout;
  stream_ = nullptr;
}

void ConsoleWriter::SetOutput(std::ostream* os) {
  std::lock_guard lk(mu_);
  stream_ = os;
  if (!os) file_ = stdout;
}

}  // namespace tavro::logs
