// A process entry with the framework's start-up alone (settings, hooks, listeners) and no blog:
// the start-up tests check the framework's messages and exit codes without needing a database.
#include <cstdio>

#include "tavro/config.h"
#include "tavro/tavro.h"

int main(int argc, char** argv) {
  tavro::SettingsSource source;
  source.argv0 = argc > 0 ? argv[0] : "";
  if (tavro::Error err = tavro::InitSettings(source)) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    return 1;
  }
  tavro::Run();
  return 0;
}
