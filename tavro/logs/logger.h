#pragma once
// Log outputs: the interface every output implements and the registry of output factories.
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "tavro/base/error.h"

namespace tavro::logs {

// Names of the outputs registered by the package itself.
inline constexpr std::string_view AdapterConsole = "console";
inline constexpr std::string_view AdapterFile = "file";
inline constexpr std::string_view AdapterMultiFile = "multifile";
inline constexpr std::string_view AdapterMail = "smtp";
inline constexpr std::string_view AdapterConn = "conn";
inline constexpr std::string_view AdapterSlack = "slack";
inline constexpr std::string_view AdapterJianLiao = "jianliao";

// One log output. WriteMsg may be called from many threads at once; each output serialises its
// own writes so that lines never interleave.
class Logger {
 public:
  virtual ~Logger() = default;
  // Applies a JSON configuration text; an empty text keeps the built-in settings.
  virtual tavro::Error Init(std::string_view config) = 0;
  // Writes one finished message (tag and position already in front) issued at `when`.
  virtual tavro::Error WriteMsg(std::chrono::system_clock::time_point when, std::string_view msg,
                                int level) = 0;
  // Releases the output's resources; no write follows.
  virtual void Destroy() = 0;
  // Pushes buffered lines to their destination.
  virtual void Flush() = 0;
};

using LoggerFactory = std::function<std::unique_ptr<Logger>()>;

// Adds an output factory under `name`. Throws std::logic_error with "logs: Register provide is
// nil" for an empty factory and "logs: Register called twice for provider <name>" for a name
// already taken. The package's own outputs are registered on first use of the registry.
void Register(std::string_view name, LoggerFactory factory);
// The factory registered under `name`; empty when there is none.
LoggerFactory LookupFactory(std::string_view name);

}  // namespace tavro::logs
