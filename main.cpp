// Process entry of the blog.
#include <cstdio>
#include <string_view>

#include "g/g.h"
#include "models/models.h"
#include "models/search/search_index.h"
#include "routers/router.h"
#include "tavro/admin.h"
#include "tavro/config.h"
#include "tavro/logs/log.h"
#include "tavro/tavro.h"

namespace {

// One line about the settings in force, so an operator sees what was picked up.
void LogSettingsSummary() {
  const tavro::Config& c = tavro::BConfig;
  const tavro::Listen& l = c.Listen;
  // The monitor's address as it will listen (loopback unless AdminAddr names another).
  std::string monitor = !l.EnableAdmin                          ? std::string("off")
                        : l.AdminAddr.empty() && l.AdminPort == 0 ? std::string("(no port)")
                                                                  : tavro::adminAddress(l.AdminAddr, l.AdminPort);
  tavro::logs::Info("%s: run mode %s, http %s:%d, monitor %s, configuration %s", c.AppName, c.RunMode, l.HTTPAddr,
                    l.HTTPPort, monitor, tavro::appConfigPath.empty() ? "(none: built-in values)" : tavro::appConfigPath);
}

}  // namespace

int main(int argc, char** argv) {
  // "blog --migrate": apply the schema changes the database lacks (with the settings and the
  // database user of the environment), then stop without serving.
  const bool migrateOnly = argc == 2 && std::string_view(argv[1]) == "--migrate";
  if (argc > 1 && !migrateOnly) {
    std::fprintf(stderr, "usage: %s [--migrate]\n", argv[0]);
    return 2;
  }
  // The framework's settings and the configuration file.
  tavro::SettingsSource source;
  source.argv0 = argc > 0 ? argv[0] : "";
  if (tavro::Error err = tavro::InitSettings(source)) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    return 1;
  }
  LogSettingsSummary();

  // The blog: its settings handle, its records, its routes.
  g::BindConfig();
  models::RegisterModels();
  routers::Init();

  // Without an administrator name and password nobody could log in safely: refuse before
  // anything is served. Then the database and the blog's values; a database that cannot serve
  // the blog stops it here too.
  if (tavro::Error err = migrateOnly ? tavro::Error() : g::CheckAdministrator()) {
    std::fprintf(stderr, "blog: %s\n", err.message().c_str());
    return 1;
  }
  if (tavro::Error err = g::InitEnv()) {
    std::fprintf(stderr, "blog: %s\n", err.message().c_str());
    return 1;
  }
  // Articles written before the search existed (or indexed in an older layout) become findable.
  auto indexed = models::search::Backfill();
  if (!indexed) {
    std::fprintf(stderr, "blog: the search index could not be filled: %s\n", indexed.error().message().c_str());
    return 1;
  }
  if (*indexed > 0) tavro::logs::Info("search index: %d articles indexed", *indexed);
  if (migrateOnly) {
    std::fprintf(stderr, "blog: the database has every migration\n");
    return 0;
  }

  // Serves until a listener fails; start-up errors stop the process inside.
  tavro::Run();
  return 0;
}
