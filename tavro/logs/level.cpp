/*
 * Both tables are indexed by level number from Emergency (0) to Debug (7); an out-of-range level,
 * such as levelLoggerImpl, gets an empty view.
 */
#include "tavro/logs/level.h"

namespace tavro::logs {
namespace {
constexpr std::string_view kTags[] = {"[M] ", "[A] ", "[C] ", "[E] ",
                                      "[W] ", "[N] ", "[I] ", "[D] "};
constexpr std::string_view kColors[] = {"1;37", "1;36", "1;35", "1;31",
                                        "1;33", "1;32", "1;34", "1;44"};
}  // namespace

std::string_view LevelTag(int level) {
  return level >= 0 && level <= LevelDebug ? kTags[level] : std::string_view();
}

std::string_view LevelColor(int level) {
  return level >= 0 && level <= LevelDebug ? kColors[level] : std::string_view();
}

}  // namespace tavro::logs
