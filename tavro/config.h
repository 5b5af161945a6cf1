#pragma once
// The framework's settings: the record BConfig (built-in values, then conf/app.conf) and
// AppConfig, the configuration file looked up in the run mode's section first.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavro/base/error.h"
#include "tavro/config/config.h"

namespace tavro {

namespace context {
class Context;
}

// Listeners.
struct Listen {
  bool Graceful = false;
  int64_t ServerTimeOut = 0;  // seconds; 0 means none
  bool ListenTCP4 = false;
  bool EnableHTTP = true;
  std::string HTTPAddr;
  int64_t HTTPPort = 28080;  // 0: HTTPAddr is the whole address
  bool EnableHTTPS = false;
  bool EnableMutualHTTPS = false;
  std::string HTTPSAddr;
  int64_t HTTPSPort = 20443;
  std::string HTTPSCertFile;
  std::string HTTPSKeyFile;
  std::string TrustCaFile;
  bool EnableAdmin = true;
  std::string AdminAddr;
  int64_t AdminPort = 28088;
  // Host names the monitor answers to besides the loopback ones and AdminAddr's host, separated
  // by commas or blanks; any other Host header is refused.
  std::string AdminHosts;
  bool EnableFcgi = false;
  bool EnableStdIo = false;
};
BOOST_DESCRIBE_STRUCT(Listen, (),
                      (Graceful, ServerTimeOut, ListenTCP4, EnableHTTP, HTTPAddr, HTTPPort, EnableHTTPS,
                       EnableMutualHTTPS, HTTPSAddr, HTTPSPort, HTTPSCertFile, HTTPSKeyFile, TrustCaFile,
                       EnableAdmin, AdminAddr, AdminPort, AdminHosts, EnableFcgi, EnableStdIo))

// Server-side sessions.
struct SessionConfig {
  bool SessionOn = false;
  std::string SessionProvider = "memory";
  std::string SessionName = "tavrosessionID";
  int64_t SessionGCMaxLifetime = 3600;
  std::string SessionProviderConfig;
  int64_t SessionCookieLifeTime = 0;
  bool SessionAutoSetCookie = true;
  std::string SessionDomain;
  bool SessionDisableHTTPOnly = false;
  bool SessionEnableSidInHTTPHeader = false;
  std::string SessionNameInHTTPHeader = "Tavrosessionid";
  bool SessionEnableSidInURLQuery = false;
};
BOOST_DESCRIBE_STRUCT(SessionConfig, (),
                      (SessionOn, SessionProvider, SessionName, SessionGCMaxLifetime, SessionProviderConfig,
                       SessionCookieLifeTime, SessionAutoSetCookie, SessionDomain, SessionDisableHTTPOnly,
                       SessionEnableSidInHTTPHeader, SessionNameInHTTPHeader, SessionEnableSidInURLQuery))

// Web behaviour.
struct WebConfig {
  bool AutoRender = true;
  bool EnableDocs = false;
  std::string FlashName = "TAVRO_FLASH";
  std::string FlashSeparator = "TAVROFLASH";
  bool DirectoryIndex = false;
  std::map<std::string, std::string> StaticDir{{"/static", "static"}};  // URL prefix -> directory
  std::vector<std::string> StaticExtensionsToGzip{".css", ".js"};
  std::string TemplateLeft = "{{";
  std::string TemplateRight = "}}";
  std::string ViewsPath = "views";
  bool EnableXSRF = false;
  std::string XSRFKey;  // secret; only from the configuration file
  int64_t XSRFExpire = 0;
  SessionConfig Session;
};
BOOST_DESCRIBE_STRUCT(WebConfig, (),
                      (AutoRender, EnableDocs, FlashName, FlashSeparator, DirectoryIndex, StaticDir,
                       StaticExtensionsToGzip, TemplateLeft, TemplateRight, ViewsPath, EnableXSRF, XSRFKey,
                       XSRFExpire, Session))

// Logging.
struct LogConfig {
  bool AccessLogs = false;
  std::string AccessLogsFormat = "APACHE_FORMAT";
  bool FileLineNum = true;
  std::map<std::string, std::string> Outputs{{"console", ""}};  // adapter name -> its configuration
};
BOOST_DESCRIBE_STRUCT(LogConfig, (), (AccessLogs, AccessLogsFormat, FileLineNum, Outputs))

// The framework's single settings record.
struct Config {
  std::string AppName = "tavro";
  std::string RunMode = "dev";
  bool RouterCaseSensitive = true;
  std::string ServerName = "tavroServer:1.9.2";
  bool RecoverPanic = true;
  // Runs when each request's dispatch ends; empty means the framework's own recovery step.
  std::function<void(context::Context&)> RecoverFunc;
  bool CopyRequestBody = false;
  bool EnableGzip = false;
  int64_t MaxMemory = int64_t{1} << 26;
  bool EnableErrorsShow = true;
  bool EnableErrorsRender = true;
  ::tavro::Listen Listen;
  ::tavro::WebConfig WebConfig;
  LogConfig Log;
  std::string GodDamnFlag;  // the first 100 bytes of the file "flag"
};
BOOST_DESCRIBE_STRUCT(Config, (),
                      (AppName, RunMode, RouterCaseSensitive, ServerName, RecoverPanic, RecoverFunc,
                       CopyRequestBody, EnableGzip, MaxMemory, EnableErrorsShow, EnableErrorsRender, Listen,
                       WebConfig, Log, GodDamnFlag))

// The configuration file seen through the run mode: each key is tried as "<RunMode>::key" first,
// then bare. DIY, GetSection and SaveConfigFile go to the inner configuration unchanged.
class tavroAppConfig : public config::Configer {
 public:
  // `runMode` is read at every lookup (for AppConfig: &BConfig.RunMode) and must outlive this.
  tavroAppConfig(config::ConfigerPtr inner, const std::string* runMode);

  Result<bool> Bool(std::string_view key) const override;
  Result<nlohmann::json> DIY(std::string_view key) const override;
  Result<double> Float(std::string_view key) const override;
  Result<std::map<std::string, std::string>> GetSection(std::string_view section) const override;
  Result<int64_t> Int(std::string_view key) const override;
  Result<int64_t> Int64(std::string_view key) const override;
  Error SaveConfigFile(const std::string& filename) const override;
  // Sets "<RunMode>::key" and, when that succeeds, the bare key.
  Error Set(std::string_view key, std::string_view value) override;
  std::string String(std::string_view key) const override;
  std::vector<std::string> Strings(std::string_view key) const override;

  const config::ConfigerPtr& Inner() const { return inner_; }

 private:
  std::string RunModeKey(std::string_view key) const;

  config::ConfigerPtr inner_;
  const std::string* runMode_;
};

// The settings in force; written only by InitSettings, read-only afterwards.
extern Config BConfig;
// The configuration file with the run-mode rule; null until InitSettings ran.
extern std::shared_ptr<tavroAppConfig> AppConfig;
// Absolute directory of the executable.
extern std::string AppPath;
// Path of the configuration file in use ("" when none was found).
extern std::string appConfigPath;
// Configuration adapter name: "ini".
extern std::string appConfigProvider;

// Where the settings come from; empty members stand for the running process's own.
struct SettingsSource {
  std::string argv0;    // the executable's path as the process was started
  std::string workDir;  // the working directory
  // The environment; returns nullopt for an unset variable.
  std::function<std::optional<std::string>(const std::string&)> getenv;
};

// The outcome of loading, before anything global is touched.
struct LoadedSettings {
  Config config;
  config::ConfigerPtr appConfig;  // the parsed file, or the empty stand-in
  std::string appPath;
  std::string appConfigPath;  // "" when no file was found
  std::string appConfigProvider = "ini";
  bool fromFile = false;
};

// Builds the settings: built-in values, the configuration file (conf/[TAVRO_MODE.]app.conf in the
// working directory, else beside the executable), TAVRO_RUNMODE, and the file "flag".
// Fails with the text to print when a file cannot be read or parsed.
Result<LoadedSettings> LoadSettings(const SettingsSource& source);

// Loads the settings and, only when that succeeds, installs them (BConfig, AppConfig, AppPath,
// appConfigPath, appConfigProvider) and sets up the log outputs. On failure nothing changes.
Error InitSettings(const SettingsSource& source);

// The map of StaticDir: "prefix:dir" items separated by white space; an item without ":" is
// both. Prefixes become "/" + prefix without its leading and trailing "/".
std::map<std::string, std::string> ParseStaticDir(std::string_view value);
// The list of StaticExtensionsToGzip: comma-separated, trimmed, each with a leading ".";
// empty when no extension remains.
std::vector<std::string> ParseStaticExtensions(std::string_view value);
// The map of LogOutputs: "name,config" items separated by ";"; items without "," are ignored.
std::map<std::string, std::string> ParseLogOutputs(std::string_view value);

}  // namespace tavro
