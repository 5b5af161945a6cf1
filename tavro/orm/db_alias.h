#pragma once
// Database aliases: named connection pools with their kind, limits and time zone.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavro/base/error.h"
#include "tavro/orm/querier.h"
#include "tavro/orm/types.h"

namespace date {
class time_zone;
}

namespace tavro::orm {

class dbBaser;

// One registered alias; fixed after registration except for the two pool limits.
struct alias {
  std::string Name;
  DriverType Driver = 0;
  std::string DriverName;
  std::string DataSource;
  int MaxIdleConns = 0;
  int MaxOpenConns = 0;
  std::shared_ptr<sql::Pool> DB;        // absent for aliases made over another querier (tests)
  std::shared_ptr<Querier> Target;      // statements go here (the pool, unless a test says so)
  const dbBaser* DbBaser = nullptr;
  // Zone of the wall-time texts exchanged with the database: the connection's zone, the one the
  // client writes timestamp arguments in, so that reading back gives the same instant.
  const date::time_zone* TZ = nullptr;
};

// Package settings.
extern int64_t DefaultRowsLimit;  // rows read by a query set without a limit (1000)
extern int64_t DefaultRelsDepth;  // related-record loading depth (2)
// Zone in which timestamps are handed to the program: the process's local zone.
const date::time_zone* DefaultTimeLoc();

// Adds a driver name; an existing name with another kind is an error.
Error RegisterDriver(std::string_view driverName, DriverType typ);
// Opens a pool for the connection string, checks it and registers it under the alias. The
// optional integers are the idle limit and the open limit; further values are ignored.
Error RegisterDataBase(std::string_view aliasName, std::string_view driverName, std::string_view dataSource,
                       std::vector<int> params = {});
template <class... I>
Error RegisterDataBase(std::string_view aliasName, std::string_view driverName, std::string_view dataSource,
                       I... params) {
  return RegisterDataBase(aliasName, driverName, dataSource, std::vector<int>{static_cast<int>(params)...});
}
// Record the limit on the alias and hand it to its pool; an unknown alias is fatal.
void SetMaxIdleConns(std::string_view aliasName, int maxIdleConns);
void SetMaxOpenConns(std::string_view aliasName, int maxOpenConns);

// The pool of every registered alias that has one, by alias name (for the monitor's figures).
std::vector<std::pair<std::string, std::shared_ptr<sql::Pool>>> RegisteredPools();

// Internal, also used by tests: the alias or a fatal error "unknown DataBase alias name %s".
alias* getDbAlias(std::string_view name);
// The alias or nullptr.
alias* findDbAlias(std::string_view name);
// Builds and adds an alias over a statement target (no pool); for tests that record statements.
Result<alias*> addAliasWthDB(std::string_view aliasName, std::string_view driverName, std::shared_ptr<Querier> db,
                             const date::time_zone* tz = nullptr);
// Adds an alias over a pool without checking that its server answers (replicas may come later);
// statements go to `target`.
Result<alias*> addAliasWithPool(std::string_view aliasName, std::string_view driverName, std::string_view dataSource,
                                std::shared_ptr<sql::Pool> pool, std::shared_ptr<Querier> target);
// Sets the alias's zone from the server's offset answer ("Detect DB timezone" on a bad answer).
void detectTZ(alias& a);

}  // namespace tavro::orm
