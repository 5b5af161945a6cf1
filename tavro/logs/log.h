#pragma once
// The package operations: everything here acts on the one shared logger.
//
//   logs::Info("listening on %s", addr);        // a format with values
//   logs::Error("template failed:", err);        // values appended after single spaces
//   logs::Debug(text);                           // a ready text, written as it stands
//
// The caller's source position ("[file.cpp:123] ") is taken from the call site.
#include <concepts>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "tavro/base/error.h"
#include "tavro/base/sprintf.h"
#include "tavro/logs/level.h"
#include "tavro/logs/line_logger.h"
#include "tavro/logs/zel_logger.h"

namespace tavro::logs {

// The shared logger, created on first use with one console output.
ZelLogger& GetZelLogger();

// The message of a package operation: (1) a lone text as it stands; (2) a text with "%" and
// without "%%" as a format of the values; (3) otherwise the first value's default form followed
// by " %v" per value, used as a format (so "100%% ok" with 5 gives "100% ok 5").
std::string formatLog(const Arg& first, std::span<const Arg> rest);

namespace detail {
void LogValues(int level, const ValueAt& first, std::span<const Arg> rest);
template <class... A>
void LogWith(int level, const ValueAt& first, const A&... rest) {
  if constexpr (sizeof...(A) == 0) {
    LogValues(level, first, {});
  } else {
    const Arg list[] = {Arg(rest)...};
    LogValues(level, first, list);
  }
}
}  // namespace detail

template <class... A> void Critical(ValueAt f, const A&... v) { detail::LogWith(LevelCritical, f, v...); }
template <class... A> void Error(ValueAt f, const A&... v) { detail::LogWith(LevelError, f, v...); }
template <class... A> void Warn(ValueAt f, const A&... v) { detail::LogWith(LevelWarn, f, v...); }
template <class... A> void Info(ValueAt f, const A&... v) { detail::LogWith(LevelInfo, f, v...); }
template <class... A> void Debug(ValueAt f, const A&... v) { detail::LogWith(LevelDebug, f, v...); }
template <class... A> void Trace(ValueAt f, const A&... v) { detail::LogWith(LevelTrace, f, v...); }

// Output list of the shared logger (see ZelLogger).
tavro::Error SetLogger(std::string_view name, std::string_view config = "{}");
tavro::Error DelLogger(std::string_view name);
void Reset();
// Settings of the shared logger.
void SetLevel(int level);
void EnableFuncCallDepth(bool on);
void SetLogFuncCallDepth(int depth);
ZelLogger& Async(std::int64_t msgLen = 0);

// A line logger writing through the shared logger's byte-stream interface, with the line prefix
// "[<PREFIX>] " (none for an empty prefix). One object per prefix, alive for the whole process.
LineLogger& GetLogger(std::string_view prefix = "");

}  // namespace tavro::logs
