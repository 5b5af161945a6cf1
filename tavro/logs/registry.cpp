/*
 * Keeps a process-wide table that maps output names to factories that build Logger objects.
 * TheRegistry makes the table on first use. It starts with the console and file writers, plus
 * several names whose writer only reports that the output is not supported. Register adds entries
 * under the mutex, and LookupFactory hands out copies.
 */
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "tavro/base/sprintf.h"
#include "tavro/logs/console.h"
#include "tavro/logs/file.h"
#include "tavro/logs/logger.h"

namespace tavro::logs {
namespace {

// Outputs known by name but not built into this system: choosing one is a configuration error.
class UnsupportedWriter final : public Logger {
 public:
  explicit UnsupportedWriter(std::string name) : name_(std::move(name)) {}
  tavro::Error Init(std::string_view) override {
    return tavro::Error(Sprintf("logs: the %q output is not supported", name_));
  }
  tavro::Error WriteMsg(std::chrono::system_clock::time_point, std::string_view, int) override {
    return tavro::Error(Sprintf("logs: the %q output is not supported", name_));
  }
  void Destroy() override {}
  void Flush() override {}

 private:
  std::string name_;
};

struct Registry {
  std::mutex mu;
  // std::less<> lets find and contains take a string_view without building a std::string.
  std::map<std::string, LoggerFactory, std::less<>> factories;

  Registry() {
    factories.emplace(AdapterConsole, [] { return std::make_unique<ConsoleWriter>(); });
    factories.emplace(AdapterFile, [] { return std::make_unique<FileWriter>(); });
    for (std::string_view name : {AdapterConn, AdapterJianLiao, AdapterMultiFile, AdapterSlack, AdapterMail}) {
      factories.emplace(name, [n = std::string(name)] { return std::make_unique<UnsupportedWriter>(n); });
    }
  }
};

Registry& TheRegistry() {
  // A function-local static is built once, on the first call, even when threads reach it at the
  // same time.
  static Registry registry;
  return registry;
}

}  // namespace

void Register(std::string_view name, LoggerFactory factory) {
  if (!factory) throw std::logic_error("logs: Register provide is nil");
  Registry& r = TheRegistry();
  std::lock_guard lk(r.mu);
  // Names added by the constructor count too, so registering one of them again throws.
  if (r.factories.contains(name))
    throw std::logic_error("logs: Register called twice for provider " + std::string(name));
  r.factories.emplace(name, std::move(factory));
}

LoggerFactory LookupFactory(std::string_view name) {
  Registry& r = TheRegistry();
  std::lock_guard lk(r.mu);
  auto it = r.factories.find(name);
  // Returns a copy so the caller can run it after the lock is released; an empty factory means the
  // name is unknown.
  return it == r.factories.end() ? LoggerFactory() : it->second;
}

}  // namespace tavro::logs
