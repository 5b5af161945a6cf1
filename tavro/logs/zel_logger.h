#pragma once
// The logger: a list of named outputs, a level, optional source positions and an optional
// asynchronous writer task. The process shares one instance (GetZelLogger in log.h); tests may
// make their own.
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/base/error.h"
#include "tavro/base/sprintf.h"
#include "tavro/logs/level.h"
#include "tavro/logs/logger.h"

namespace tavro::logs {

// A format text together with the source position of the code that passed it.
struct FormatAt {
  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  FormatAt(const S& s, std::source_location w = std::source_location::current())
      : text(s), where(w) {}
  std::string_view text;
  std::source_location where;
};

// A first value of a logging call together with the source position of the code that passed it.
struct ValueAt {
  template <class T>
    requires std::constructible_from<Arg, const T&>
  ValueAt(const T& v, std::source_location w = std::source_location::current())
      : value(v), where(w) {}
  Arg value;
  std::source_location where;
};

class ZelLogger {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Starts with one console output on standard output.
  ZelLogger();
  // Stops the asynchronous writer (draining its queue) when it runs.
  ~ZelLogger();
  ZelLogger(const ZelLogger&) = delete;
  ZelLogger& operator=(const ZelLogger&) = delete;

  // Adds the output registered as `name`, configured with `config`. The first call drops the
  // console output the logger starts with. Errors: duplicate name, unknown name, failed Init.
  tavro::Error SetLogger(std::string_view name, std::string_view config = "{}");
  // Destroys and removes the output `name`.
  tavro::Error DelLogger(std::string_view name);
  // Flushes, then destroys and removes every output.
  void Reset();
  // The output added under `name`, or nullptr; valid until that output is removed.
  Logger* Output(std::string_view name);
  // The names of the outputs, in the order they were added.
  std::vector<std::string> OutputNames() const;

  // Highest level number written (7 at start).
  void SetLevel(int level);
  int GetLevel() const;
  // Prefix messages with "[file.cpp:123] ", the caller's source position.
  void EnableFuncCallDepth(bool on);
  bool FuncCallDepthEnabled() const;
  // Kept as a setting: positions come from std::source_location and always name the caller.
  void SetLogFuncCallDepth(int depth);
  int GetLogFuncCallDepth() const;
  // Replaces the clock that stamps messages (empty: the system clock); for tests.
  void SetClock(Clock clock);

  // Switches to asynchronous mode once: messages queue (up to `msgLen`, else 1000) for a writer
  // task. Later calls do nothing while the mode is on.
  ZelLogger& Async(std::int64_t msgLen = 0);
  // Writes out everything queued, then flushes every output; returns when done.
  void Flush();
  // Flushes, destroys and removes every output and stops the writer task.
  void Close();

  // The byte-stream interface: writes `p` less one trailing line break, untagged, at level 0.
  // Returns the number of bytes taken.
  std::size_t Write(std::string_view p, std::source_location where = std::source_location::current());

  // Level operations: format with the values (if any) and write when the level is admitted.
  template <class... A> void Emergency(FormatAt f, const A&... v) { Logf(LevelEmergency, f, v...); }
  template <class... A> void Alert(FormatAt f, const A&... v) { Logf(LevelAlert, f, v...); }
  template <class... A> void Critical(FormatAt f, const A&... v) { Logf(LevelCritical, f, v...); }
  template <class... A> void Error(FormatAt f, const A&... v) { Logf(LevelError, f, v...); }
  template <class... A> void Warning(FormatAt f, const A&... v) { Logf(LevelWarning, f, v...); }
  template <class... A> void Warn(FormatAt f, const A&... v) { Logf(LevelWarn, f, v...); }
  template <class... A> void Notice(FormatAt f, const A&... v) { Logf(LevelNotice, f, v...); }
  template <class... A> void Informational(FormatAt f, const A&... v) { Logf(LevelInformational, f, v...); }
  template <class... A> void Info(FormatAt f, const A&... v) { Logf(LevelInfo, f, v...); }
  template <class... A> void Debug(FormatAt f, const A&... v) { Logf(LevelDebug, f, v...); }
  template <class... A> void Trace(FormatAt f, const A&... v) { Logf(LevelTrace, f, v...); }

  // Writes an already formatted message at `level` when the level is admitted.
  void Log(int level, std::string_view msg, const std::source_location& where);

 private:
  template <class... A>
  void Logf(int level, const FormatAt& f, const A&... v) {
    if (level > GetLevel()) return;
    if constexpr (sizeof...(A) == 0) {
      writeMsg(level, f.text, f.where);
    } else {
      const Arg list[] = {Arg(v)...};
      writeMsg(level, SprintfArgs(f.text, list), f.where);
    }
  }
  void writeMsg(int level, std::string_view msg, const std::source_location& where);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavro::logs
