#pragma once
// Schema changes beyond the three base tables of db/schema.sql: numbered files under
// db/migrations/, compiled into the program, applied in order and recorded in the table
// bb_migrations. Each file holds statements, one per line-ending ";", then an optional "-- undo"
// line and the statements that take back whatever of it was applied when a later one fails.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/base/error.h"

namespace tavro::sql {
class Pool;
}

namespace g::migrations {

struct Migration {
  int version = 0;                  // the file name's leading number
  std::string name;                 // the file name without ".sql"
  std::vector<std::string> apply;   // its statements, in order
  std::vector<std::string> undo;    // run, ignoring their errors, when one of apply fails
};

// A migration file's text split into its statements; an error names what is malformed.
tavro::Result<Migration> Parse(std::string_view name, std::string_view text);

// The program's migrations in order of their numbers (checked once: unique, well formed).
const std::vector<Migration>& All();

// Applies every migration not yet recorded, one process at a time (a named database lock), and
// reports each applied one through `progress`. A failing migration is undone and nothing of it
// is recorded. When the database user may not change the schema, the error names the first
// pending migration and says to run scripts/migrate.
tavro::Error ApplyPending(tavro::sql::Pool& pool, const std::function<void(const std::string&)>& progress);
// The same with a list of one's own (tests).
tavro::Error ApplyPending(tavro::sql::Pool& pool, const std::vector<Migration>& migrations,
                         const std::function<void(const std::string&)>& progress);

}  // namespace g::migrations
