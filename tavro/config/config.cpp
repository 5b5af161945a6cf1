/*
 * Keeps a process-wide, mutex-guarded registry of configuration formats by name, built on first
 * use with the INI and JSON adapters already in it. NewConfig and NewConfigData look an adapter up
 * and hand the file name or bytes to its Parse or ParseData, passing back the adapter's result or
 * an unknown-name error. ExpandValueEnv and ParseBool are the value helpers applied to raw text,
 * and the Default* lookups turn any failed or empty typed lookup into the caller's fallback.
 */
#include "tavro/config/config.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "tavro/config/convert.h"
#include "tavro/config/ini.h"
#include "tavro/config/json.h"

namespace tavro::config {
namespace {

// The adapters by name; "ini" and "json" are put in when the registry is first used.
class Registry {
 public:
  // Runs once, inside Adapters(), so the built-in formats exist before any Register or Find is
  // served; registering "ini" or "json" again afterwards throws.
  Registry() {
    Add("ini", std::make_shared<IniConfig>());
    Add("json", std::make_shared<JSONConfig>());
  }

  void Add(const std::string& name, std::shared_ptr<const Config> adapter) {
    // Checked before the lock is taken; a null adapter is refused even under a name not yet used.
    if (!adapter) throw std::logic_error("config: Register adapter is nil");
    std::lock_guard lock(mu_);
    if (adapters_.count(name) != 0) {
      throw std::logic_error("config: Register called twice for adapter " + name);
    }
    adapters_.emplace(name, std::move(adapter));
  }

  std::shared_ptr<const Config> Find(std::string_view name) {
    std::lock_guard lock(mu_);
    auto it = adapters_.find(name);
    return it == adapters_.end() ? nullptr : it->second;
  }

 private:
  std::mutex mu_;
  // std::less<> lets Find search with a string_view without building a std::string.
  std::map<std::string, std::shared_ptr<const Config>, std::less<>> adapters_;
};

// A function-local static is constructed thread-safely on the first call, so Register calls made
// from other static initialisers do not depend on the order in which files are initialised.
Registry& Adapters() {
  static Registry registry;
  return registry;
}

Result<std::shared_ptr<const Config>> FindAdapter(std::string_view name) {
  auto adapter = Adapters().Find(name);
  if (!adapter) return Error("config: unknown adaptername " + Quote(name) + " (forgotten import?)");
  return adapter;
}

}  // namespace

void Register(const std::string& name, std::shared_ptr<const Config> adapter) {
  Adapters().Add(name, std::move(adapter));
}

Result<ConfigerPtr> NewConfig(std::string_view adapterName, const std::string& filename) {
  auto adapter = FindAdapter(adapterName);
  if (!adapter) return adapter.error();
  return (*adapter)->Parse(filename);
}

Result<ConfigerPtr> NewConfigData(std::string_view adapterName, std::string_view data) {
  auto adapter = FindAdapter(adapterName);
  if (!adapter) return adapter.error();
  return (*adapter)->ParseData(data);
}

std::string ExpandValueEnv(std::string_view value) {
  // Only a value shaped exactly as "${...}" is expanded; shorter text, or text without a leading
  // "${" or a final "}", comes back unchanged, e.g. "$HOME" or "x${A}".
  if (value.size() < 3 || value[0] != '$' || value[1] != '{' || value.back() != '}') {
    return std::string(value);
  }
  std::string name;
  std::string_view fallback;
  // Scans from just after "${" for the first "||" or "}". For "${A||b}" the "||" at index 3 gives
  // name "A" and fallback "b" (from index 5 up to, not including, the final "}"). Since the value
  // ends in "}", the scan always stops.
  for (size_t i = 2; i < value.size(); ++i) {
    if (value[i] == '|' && i + 1 < value.size() && value[i + 1] == '|') {
      name = value.substr(2, i - 2);
      fallback = value.substr(i + 2, value.size() - 1 - (i + 2));
      break;
    }
    if (value[i] == '}') {
      name = value.substr(2, i - 2);
      break;
    }
  }
  // An empty name, an unset variable and an empty one all fall back; without "||" the fallback is
  // empty, so "${UNSET}" yields "".
  const char* env = name.empty() ? nullptr : std::getenv(name.c_str());
  if (env != nullptr && *env != '\0') return env;
  return std::string(fallback);
}

Result<bool> ParseBool(const BoolInput& value) {
  // Built once; the absent case gets the same message every time.
  static const Error kNil("parsing <nil>: invalid syntax");
  auto fail = [](std::string_view shown) { return Error("parsing " + Quote(shown) + ": invalid syntax"); };
  auto number = [&](auto v) -> Result<bool> {
    if (v == 1) return true;
    if (v == 0) return false;
    return fail(fmt::format("{}", v));
  };
  return std::visit(
      [&](const auto& v) -> Result<bool> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return kNil;
        } else if constexpr (std::is_same_v<T, bool>) {
          return v;
        } else if constexpr (std::is_same_v<T, std::string_view>) {
          static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True", "YES", "yes",
                                                       "Yes", "Y", "y", "ON", "on", "On"};
          static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False", "NO",
                                                        "no", "No", "N", "n", "OFF", "off", "Off"};
          for (auto t : kTrue) {
            if (v == t) return true;
          }
          for (auto f : kFalse) {
            if (v == f) return false;
          }
          return fail(v);
        } else if constexpr (std::is_same_v<T, int8_t>) {
          // Widened first so fmt prints an int8_t of 5 as "5" rather than as a character in the
          // error text.
          return number(static_cast<int>(v));
        } else {
          return number(v);
        }
      },
      value);
}

std::string Configer::DefaultString(std::string_view key, std::string_view def) const {
  std::string v = String(key);
  // An empty value and an absent key look the same here, so both yield def.
  return v.empty() ? std::string(def) : v;
}

std::vector<std::string> Configer::DefaultStrings(std::string_view key, std::vector<std::string> def) const {
  auto v = Strings(key);
  return v.empty() ? def : v;
}

bool Configer::DefaultBool(std::string_view key, bool def) const {
  auto v = Bool(key);
  // A failed conversion, including the one an absent key causes, yields def; the error text is
  // dropped.
  return v ? *v : def;
}

int64_t Configer::DefaultInt(std::string_view key, int64_t def) const {
  auto v = Int(key);
  return v ? *v : def;
}

int64_t Configer::DefaultInt64(std::string_view key, int64_t def) const {
  auto v = Int64(key);
  return v ? *v : def;
}

double Configer::DefaultFloat(std::string_view key, double def) const {
  auto v = Float(key);
  return v ? *v : def;
}

}  // namespace tavro::config
