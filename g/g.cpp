// The blog's settings handle and its database environment.
#include "g/g.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "g/migrations.h"
#include "g/replicas.h"
#include "tavro/config.h"
#include "tavro/logs/log.h"
#include "tavro/orm/orm.h"
#include "util/client_address.h"

namespace g {

// Null until BindConfig runs; CheckAdministrator and InitEnv bind it themselves when it is still
// null, so either may be called first.
std::shared_ptr<tavro::config::Configer> Cfg;
std::string RunMode;
// Replaced only when InitEnv parses trusted_proxies successfully; a failed parse leaves the
// earlier list in place.
std::vector<std::string> TrustedProxies;

namespace {

// The path named in every start-up message; an empty tavro::appConfigPath means the default
// conf/app.conf.
std::string ConfigFileName() { return tavro::appConfigPath.empty() ? "conf/app.conf" : tavro::appConfigPath; }

// Client messages can carry line breaks; start-up problems are reported on one line.
std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  // Casting to unsigned char keeps toupper from seeing negative values for bytes above 127; for
  // example, "db_host" becomes "DB_HOST".
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// "<what> is not configured: ..." naming the empty keys and the variables the shipped file reads
// them from; no error when none is missing.
tavro::Error MissingKeys(std::string_view what, const std::vector<std::string>& missing) {
  if (missing.empty()) return {};
  std::vector<std::string> env;
  // With missing {"db_host", "db_port"}, the message names "db_host, db_port", says "set them",
  // and lists BLOG_DB_HOST, BLOG_DB_PORT as the variables.
  for (const auto& key : missing) env.push_back("BLOG_" + Upper(key));
  const char* them = missing.size() == 1 ? "it" : "them";
  return tavro::Error(fmt::format(
      "{} is not configured: {} missing or empty in {}; set {} there (the shipped conf/app.conf reads {} "
      "from {} in the environment), or start the blog with scripts/run",
      what, fmt::join(missing, ", "), ConfigFileName(), them, them, fmt::join(env, ", ")));
}

// Raw values of the db_* keys; the pool sizes are 0 when their keys are absent.
struct DatabaseKeys {
  std::string user, pass, host, port, name;
  int64_t maxIdle = 0, maxOpen = 0;
};

// Needs Cfg bound; InitEnv binds it before calling this.
DatabaseKeys ReadDatabaseKeys() {
  DatabaseKeys k;
  k.user = Cfg->String("db_user");
  k.pass = Cfg->String("db_pass");
  k.host = Cfg->String("db_host");
  k.port = Cfg->String("db_port");
  k.name = Cfg->String("db_name");
  k.maxIdle = Cfg->DefaultInt("db_max_idle_conn", 0);
  k.maxOpen = Cfg->DefaultInt("db_max_open_conn", 0);
  return k;
}

// The keys without which no connection can be made (an empty password is a valid one).
tavro::Error CheckDatabaseKeys(const DatabaseKeys& k) {
  std::vector<std::string> missing;
  // Each pair holds a pointer so no string is copied; db_pass is left out on purpose.
  for (auto [key, value] : {std::pair{"db_user", &k.user}, {"db_host", &k.host}, {"db_port", &k.port},
                            {"db_name", &k.name}})
    if (value->empty()) missing.emplace_back(key);
  return MissingKeys("the database", missing);
}

// Declared ahead because RegisterDefaultDatabase calls it before its definition.
tavro::Error ApplyMigrations(const DatabaseKeys& k);

// Steps run in order: register the alias, probe the tables, migrate, then add replicas. The first
// error ends the call, so replicas are registered only when the default database is reachable,
// complete and migrated.
tavro::Error RegisterDefaultDatabase(const DatabaseKeys& k) {
  std::string dsn = DataSourceName(k.user, k.pass, k.host, k.port, k.name);
  (void)tavro::orm::RegisterDriver("mysql", tavro::orm::DRMySQL);  // preloaded: changes nothing
  if (auto err = tavro::orm::RegisterDataBase("default", "mysql", dsn, k.maxIdle, k.maxOpen))
    return tavro::Error(OneLine(fmt::format(
        "cannot use the database `{}` at {}:{} as `{}`: {}; start the MySQL/MariaDB server or correct "
        "db_host, db_port, db_user, db_pass and db_name in {}",
        k.name, k.host, k.port, k.user, err.message(), ConfigFileName())));
  if (auto err = CheckSchema("default"))
    return tavro::Error(OneLine(fmt::format(
        "the database `{}` lacks the blog's tables: {}; create them with db/schema.sql "
        "(mysql -h {} -P {} -u {} -p {} < db/schema.sql)",
        k.name, err.message(), k.host, k.port, k.user, k.name)));
  if (tavro::Error err = ApplyMigrations(k)) return err;
  // The replicas get the primary's user, password, port, name and pool sizes, but not its host.
  return RegisterReplicaDatabases({k.user, k.pass, k.port, k.name, k.maxIdle, k.maxOpen});
}

// The schema changes of db/migrations that the database lacks, applied before anything is served.
tavro::Error ApplyMigrations(const DatabaseKeys& k) {
  // The alias is the one RegisterDefaultDatabase has just registered; the callback logs each
  // migration as it is applied.
  tavro::orm::alias* a = tavro::orm::findDbAlias("default");
  if (!a || !a->DB) return tavro::Error("no database alias `default`");
  tavro::Error err = migrations::ApplyPending(*a->DB, [](const std::string& done) { tavro::logs::Info("%s", done); });
  // The error from migrations may span lines, so it is flattened like the other start-up errors.
  if (err) return tavro::Error(OneLine(fmt::format("the database `{}` at {}:{}: {}", k.name, k.host, k.port, err.message())));
  return {};
}

}  // namespace

void BindConfig() { Cfg = tavro::AppConfig; }

tavro::Error CheckAdministrator() {
  if (!Cfg) BindConfig();
  std::vector<std::string> missing;
  // Only these two keys are required; root_email may stay empty.
  for (const char* key : {"root_name", "root_pass"})
    if (Cfg->String(key).empty()) missing.emplace_back(key);
  return MissingKeys("the administrator", missing);
}

std::string DataSourceName(std::string_view user, std::string_view pass, std::string_view host,
                           std::string_view port, std::string_view name) {
  // For example, user "blog", empty pass, host "localhost", port "3306" and name "blog" give
  // "blog:@tcp(localhost:3306)/blog?charset=utf8&loc=Asia%2FChongqing".
  return fmt::format("{}:{}@tcp({}:{})/{}?charset=utf8", user, pass, host, port, name) + "&loc=Asia%2FChongqing";
}

tavro::Error CheckSchema(std::string_view aliasName) {
  tavro::orm::alias* a = tavro::orm::findDbAlias(aliasName);
  if (!a || !a->Target) return tavro::Error(fmt::format("no database alias `{}`", aliasName));
  // Tables without model info are skipped, and an empty model list passes. The first table that
  // fails its probe ends the check.
  for (const auto& table : tavro::orm::modelOrders()) {
    const tavro::orm::ModelInfo* mi = tavro::orm::modelByTable(table);
    if (!mi) continue;
    // Reads no row, but fails for a missing table or column.
    auto probe = a->Target->Query(fmt::format("SELECT {} FROM `{}` LIMIT 0", mi->quotedColumns, table), {});
    if (!probe) return tavro::Error(fmt::format("table `{}`: {}", table, probe.error().message()));
  }
  return {};
}

tavro::Error InitEnv() {
  if (!Cfg) BindConfig();
  DatabaseKeys keys = ReadDatabaseKeys();
  tavro::Error database = CheckDatabaseKeys(keys);
  // The database error is kept, not returned at once, so runmode and the blog values below are
  // still read when the database is unusable.
  if (!database) database = RegisterDefaultDatabase(keys);

  RunMode = Cfg->String("runmode");
  // Only the exact text "dev" turns the mapper's statement log on; "Dev" or "development" do not.
  if (RunMode == "dev") tavro::orm::Debug = true;

  initCfg();
  // Without it, absolute addresses follow whatever Host a request names: fine on a laptop, not
  // for a site that feeds and link previews carry elsewhere.
  if (tavro::BConfig.RunMode == "prod" && BlogUrl.empty())
    tavro::logs::Warn("blog_url is not set: feeds, the sitemap, robots.txt and link previews take their absolute "
                      "addresses from each request's Host header; set blog_url to the blog's public address");
  // Photo settings and trusted proxies are checked only after the database is usable, so a broken
  // database hides errors in them.
  if (database) return database;
  if (tavro::Error photos = CheckPhotoSettings())
    return tavro::Error(fmt::format("{}: {}", ConfigFileName(), photos.message()));
  auto proxies = util::ParseAddressList(Cfg->String("trusted_proxies"));
  if (!proxies)
    return tavro::Error(fmt::format("trusted_proxies in {}: {}; list the addresses of your reverse proxies, "
                                    "separated by commas (e.g. 127.0.0.1, ::1)",
                                    ConfigFileName(), proxies.error().message()));
  // Assigned only after the whole list parsed; an empty setting is expected to give an empty list,
  // meaning no proxies are trusted.
  TrustedProxies = std::move(*proxies);
  return {};
}

}  // namespace g
