#pragma once
// Severity levels of log messages: a smaller number is more severe.
#include <string_view>

namespace tavro::logs {

inline constexpr int LevelEmergency = 0;
inline constexpr int LevelAlert = 1;
inline constexpr int LevelCritical = 2;
inline constexpr int LevelError = 3;
inline constexpr int LevelWarning = 4;
inline constexpr int LevelNotice = 5;
inline constexpr int LevelInformational = 6;
inline constexpr int LevelDebug = 7;

inline constexpr int LevelWarn = LevelWarning;
inline constexpr int LevelInfo = LevelInformational;
inline constexpr int LevelTrace = LevelDebug;

// Text arriving through the byte-stream interface: no tag, handled as LevelEmergency.
inline constexpr int levelLoggerImpl = -1;

// The tag written before a message of `level` ("[E] "); empty outside 0..7.
std::string_view LevelTag(int level);
// The console colour of `level` as SGR parameters ("1;31"); empty outside 0..7.
std::string_view LevelColor(int level);

}  // namespace tavro::logs
