/*
 * Holds the process-wide ZelLogger and forwards the package operations to it. The level functions
 * check its level, build the message with formatLog and log it with the caller's position.
 * GetLogger hands out one LineLogger per normalised prefix.
 */
#include "tavro/logs/log.h"

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace tavro::logs {

ZelLogger& GetZelLogger() {
  // Never destroyed: threads may log while the process exits.
  static ZelLogger* shared = new ZelLogger();
  return *shared;
}

std::string formatLog(const Arg& first, std::span<const Arg> rest) {
  std::string msg;
  if (first.kind() == Arg::Kind::Text) {
    std::string_view text = first.AsText();
    if (rest.empty()) return std::string(text);
    msg = text;
    if (text.find('%') != std::string_view::npos && text.find("%%") == std::string_view::npos)
      return SprintfArgs(msg, rest);
  } else {
    msg = ToText(first);
    if (rest.empty()) return msg;
  }
  // For example, the value 42 followed by "x" becomes the format "42 %v", giving "42 x".
  for (std::size_t i = 0; i < rest.size(); ++i) msg += " %v";
  return SprintfArgs(msg, rest);
}

namespace detail {
void LogValues(int level, const ValueAt& first, std::span<const Arg> rest) {
  ZelLogger& l = GetZelLogger();
  // The level is checked before formatting, so dropped messages cost no formatting work.
  if (level > l.GetLevel()) return;
  l.Log(level, formatLog(first.value, rest), first.where);
}
}  // namespace detail

tavro::Error SetLogger(std::string_view name, std::string_view config) {
  return GetZelLogger().SetLogger(name, config);
}
tavro::Error DelLogger(std::string_view name) { return GetZelLogger().DelLogger(name); }
void Reset() { GetZelLogger().Reset(); }
void SetLevel(int level) { GetZelLogger().SetLevel(level); }
void EnableFuncCallDepth(bool on) { GetZelLogger().EnableFuncCallDepth(on); }
void SetLogFuncCallDepth(int depth) { GetZelLogger().SetLogFuncCallDepth(depth); }
ZelLogger& Async(std::int64_t msgLen) { return GetZelLogger().Async(msgLen); }

LineLogger& GetLogger(std::string_view prefix) {
  static std::shared_mutex mu;
  static std::map<std::string, std::unique_ptr<LineLogger>, std::less<>>* loggers =
      new std::map<std::string, std::unique_ptr<LineLogger>, std::less<>>();
  std::string key;
  if (!prefix.empty()) {
    key = "[";
    // ASCII lowercase letters are raised, so "http" and "HTTP" share the key "[HTTP] ".
    for (char c : prefix) key += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    key += "] ";
  }
  {
    std::shared_lock lk(mu);
    auto it = loggers->find(key);
    if (it != loggers->end()) return *it->second;
  }
  // Another thread may have added the key between the two locks; operator[] plus the null check
  // reuses that entry instead of replacing it.
  std::unique_lock lk(mu);
  auto& slot = (*loggers)[key];
  if (!slot) slot = std::make_unique<LineLogger>(GetZelLogger(), key);
  return *slot;
}

}  // namespace tavro::logs
