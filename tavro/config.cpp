/*
 * Loads the framework settings: resolves the working and executable directories, picks app.conf or
 * <TAVRO_MODE>.app.conf, looks for it under conf/ in the working directory and then beside the
 * executable, parses it and fills a Config record. Lookups go through tavroAppConfig, which tries
 * each key under a run-mode prefix before the plain key and reads the run mode through a pointer,
 * so the prefix follows later changes. LoadSettings builds a LoadedSettings; InitSettings installs
 * it into the globals only once loading succeeded.
 */
#include "tavro/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "tavro/config/osfile.h"
#include "tavro/config_logs.h"
#include "tavro/templatefunc.h"

namespace fs = std::filesystem;

namespace tavro {

Config BConfig;
std::shared_ptr<tavroAppConfig> AppConfig;
std::string AppPath;
std::string appConfigPath;
std::string appConfigProvider = "ini";

namespace {

constexpr size_t kFlagBytes = 100;
constexpr std::string_view kSpace = " \t\n\v\f\r";

std::optional<std::string> ProcessEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// A path counts as existing unless the file system says it does not.
bool Exists(const fs::path& p) {
  struct stat st {};
  // A permission error still counts as existing, so that path is chosen over the next one.
  return ::stat(p.c_str(), &st) == 0 || errno != ENOENT;
}

std::string_view Trim(std::string_view s, std::string_view chars) {
  size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(chars);
  return s.substr(b, e - b + 1);
}

// Looks up every boolean, integer and text field of one record under its own name, keeping the
// current value when the key is absent or does not convert. Other fields are left alone.
template <class Record>
void assignSingleConfig(Record& record, const config::Configer& ac) {
  using Members = boost::describe::describe_members<Record, boost::describe::mod_public>;
  // Only public members described with Boost.Describe are visited, each looked up under its member
  // name.
  boost::mp11::mp_for_each<Members>([&](auto member) {
    auto& field = record.*member.pointer;
    using T = std::remove_cvref_t<decltype(field)>;
    if constexpr (std::is_same_v<T, bool>) {
      field = ac.DefaultBool(member.name, field);
    } else if constexpr (std::is_same_v<T, int64_t>) {
      field = ac.DefaultInt64(member.name, field);
    } else if constexpr (std::is_same_v<T, std::string>) {
      field = ac.DefaultString(member.name, field);
    }
  });
}

// Applies the configuration file to the record. `ac` must read its run mode from c.RunMode, so
// fields after RunMode are looked up in the section of the run mode just read.
void assignConfig(Config& c, const config::Configer& ac, const SettingsSource& source) {
  assignSingleConfig(c, ac);
  assignSingleConfig(c.Listen, ac);
  assignSingleConfig(c.WebConfig, ac);
  assignSingleConfig(c.Log, ac);
  assignSingleConfig(c.WebConfig.Session, ac);

  // TAVRO_RUNMODE beats the file's RunMode, but is applied after the records above were read, so
  // their lookups used the earlier run mode.
  if (auto env = source.getenv("TAVRO_RUNMODE"); env && !env->empty()) {
    c.RunMode = *env;
  } else if (std::string mode = ac.String("RunMode"); !mode.empty()) {
    c.RunMode = mode;
  }
  if (std::string sd = ac.String("StaticDir"); !sd.empty()) c.WebConfig.StaticDir = ParseStaticDir(sd);
  if (std::string gz = ac.String("StaticExtensionsToGzip"); !gz.empty()) {
    // An empty parse, such as of ", ,", keeps the extensions already set.
    if (auto exts = ParseStaticExtensions(gz); !exts.empty()) c.WebConfig.StaticExtensionsToGzip = std::move(exts);
  }
  if (std::string lo = ac.String("LogOutputs"); !lo.empty()) c.Log.Outputs = ParseLogOutputs(lo);
}

Result<std::string> WorkingDirectory(const SettingsSource& source) {
  if (!source.workDir.empty()) return fs::absolute(source.workDir).lexically_normal().string();
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return Error("getwd: " + config::SystemErrorText(ec.value()));
  return cwd.string();
}

// The absolute directory of the executable's path as started.
Result<std::string> ExecutableDirectory(const SettingsSource& source, const std::string& workDir) {
  std::string argv0 = source.argv0;
  if (argv0.empty()) {
    std::error_code ec;
    // Without argv0 the path comes from the /proc/self/exe link, which exists on Linux.
    argv0 = fs::read_symlink("/proc/self/exe", ec).string();
    if (ec) return Error("cannot determine the executable path: " + config::SystemErrorText(ec.value()));
  }
  fs::path dir = fs::path(argv0).parent_path();
  if (dir.empty()) dir = ".";
  // A bare "app" gives the working directory itself, "bin/app" gives workDir/bin, and an absolute
  // argv0 replaces workDir.
  fs::path abs = (fs::path(workDir) / dir).lexically_normal();
  std::string out = abs.string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

// ---- the run-mode wrapper ----

tavroAppConfig::tavroAppConfig(config::ConfigerPtr inner, const std::string* runMode)
    : inner_(std::move(inner)), runMode_(runMode) {}

std::string tavroAppConfig::RunModeKey(std::string_view key) const {
  // runMode_ must point at a live string; with RunMode "dev", "httpport" becomes "dev::httpport".
  std::string k = *runMode_;
  k += "::";
  k += key;
  return k;
}

std::string tavroAppConfig::String(std::string_view key) const {
  // An empty prefixed value counts as absent and falls back to the plain key.
  if (std::string v = inner_->String(RunModeKey(key)); !v.empty()) return v;
  return inner_->String(key);
}

std::vector<std::string> tavroAppConfig::Strings(std::string_view key) const {
  if (auto v = inner_->Strings(RunModeKey(key)); !v.empty()) return v;
  return inner_->Strings(key);
}

Result<bool> tavroAppConfig::Bool(std::string_view key) const {
  // Any failure of the prefixed lookup, not only a missing key, falls back to the plain key.
  if (auto v = inner_->Bool(RunModeKey(key))) return v;
  return inner_->Bool(key);
}

Result<int64_t> tavroAppConfig::Int(std::string_view key) const {
  if (auto v = inner_->Int(RunModeKey(key))) return v;
  return inner_->Int(key);
}

Result<int64_t> tavroAppConfig::Int64(std::string_view key) const {
  if (auto v = inner_->Int64(RunModeKey(key))) return v;
  return inner_->Int64(key);
}

Result<double> tavroAppConfig::Float(std::string_view key) const {
  if (auto v = inner_->Float(RunModeKey(key))) return v;
  return inner_->Float(key);
}







Error tavroAppConfig::Set(std::string_view key, std::string_view value) {
  // If the prefixed write fails, the plain key is left untouched.
  if (Error err = inner_->Set(RunModeKey(key), value)) return err;
  return inner_->Set(key, value);
}

// These pass the key or section through without the run-mode prefix.
Result<nlohmann::json> tavroAppConfig::DIY(std::string_view key) const { return inner_->DIY(key); }

Result<std::map<std::string, std::string>> tavroAppConfig::GetSection(std::string_view section) const {
  return inner_->GetSection(section);
}

Error tavroAppConfig::SaveConfigFile(const std::string& filename) const { return inner_->SaveConfigFile(filename); }

// ---- value lists ----

std::map<std::string, std::string> ParseStaticDir(std::string_view value) {
  std::map<std::string, std::string> dirs;
  size_t i = 0;
  while ((i = value.find_first_not_of(kSpace, i)) != std::string_view::npos) {
    size_t end = value.find_first_of(kSpace, i);
    std::string_view item = value.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    size_t colon = item.find(':');
    std::string_view prefix = item.substr(0, colon);
    std::string_view dir = colon == std::string_view::npos ? item : item.substr(colon + 1);
    // "static:public /img/:assets down" gives "/static"→"public", "/img"→"assets", "/down"→"down";
    // a repeated prefix keeps the last directory.
    dirs["/" + std::string(Trim(prefix, "/"))] = std::string(dir);
    if (end == std::string_view::npos) break;
    i = end;
  }
  return dirs;
}

std::vector<std::string> ParseStaticExtensions(std::string_view value) {
  std::vector<std::string> exts;
  while (true) {
    size_t comma = value.find(',');
    std::string_view ext = Trim(value.substr(0, comma), kSpace);
    // "css, .js,," gives ".css" and ".js".
    if (!ext.empty()) exts.push_back(ext.front() == '.' ? std::string(ext) : "." + std::string(ext));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return exts;
}

std::map<std::string, std::string> ParseLogOutputs(std::string_view value) {
  std::map<std::string, std::string> outputs;
  while (true) {
    size_t semi = value.find(';');
    std::string_view item = value.substr(0, semi);
    // The split is at the first comma, so settings may contain commas; items without one are
    // dropped.
    if (size_t comma = item.find(','); comma != std::string_view::npos) {
      outputs[std::string(item.substr(0, comma))] = std::string(item.substr(comma + 1));
    }
    if (semi == std::string_view::npos) break;
    value.remove_prefix(semi + 1);
  }
  return outputs;
}

// ---- loading ----

Result<LoadedSettings> LoadSettings(const SettingsSource& given) {
  SettingsSource source = given;
  if (!source.getenv) source.getenv = ProcessEnv;

  LoadedSettings out;
  auto workDir = WorkingDirectory(source);
  if (!workDir) return workDir.error();
  auto appPath = ExecutableDirectory(source, *workDir);
  if (!appPath) return appPath.error();
  out.appPath = *appPath;

  std::string filename = "app.conf";
  if (auto mode = source.getenv("TAVRO_MODE"); mode && !mode->empty()) filename = *mode + ".app.conf";

  fs::path file = fs::path(*workDir) / "conf" / filename;
  if (!Exists(file)) {
    file = fs::path(out.appPath) / "conf" / filename;
    if (!Exists(file)) {
      // No file in either place: success with NewFakeConfig, defaults kept and fromFile false.
      out.appConfig = config::NewFakeConfig();
      return out;
    }
  }

  auto parsed = config::NewConfig(out.appConfigProvider, file.string());
  if (!parsed) return parsed.error();
  out.appConfig = *parsed;
  out.appConfigPath = file.string();
  out.fromFile = true;

  // The wrapper reads out.config.RunMode through a pointer, so prefixes follow RunMode as
  // assignConfig changes it.
  tavroAppConfig ac(out.appConfig, &out.config.RunMode);
  assignConfig(out.config, ac, source);
  if (out.config.WebConfig.EnableXSRF && out.config.WebConfig.XSRFKey.empty()) {
    return Error("EnableXSRF is on but no XSRFKey is configured in " + out.appConfigPath);
  }

  // Read from the working directory, not from where the config file was found.
  auto flag = config::ReadFile((fs::path(*workDir) / "flag").string(), kFlagBytes);
  if (!flag) return flag.error();
  out.config.GodDamnFlag = std::move(*flag);
  return out;
}

Error InitSettings(const SettingsSource& source) {
  auto loaded = LoadSettings(source);
  if (!loaded) return loaded.error();
  // From here on nothing can fail: the settings are installed whole.
  BConfig = std::move(loaded->config);
  AppPath = std::move(loaded->appPath);
  appConfigPath = std::move(loaded->appConfigPath);
  appConfigProvider = std::move(loaded->appConfigProvider);
  // Rebuilt against BConfig.RunMode because the loaded config, which the earlier wrapper pointed
  // into, has been moved away.
  AppConfig = std::make_shared<tavroAppConfig>(std::move(loaded->appConfig), &BConfig.RunMode);
  if (loaded->fromFile) applyLogSettings(BConfig.Log);
  // Last step of framework initialisation: the function table of the view templates.
  initTplFuncMap();
  return {};
}

}  // namespace tavro
