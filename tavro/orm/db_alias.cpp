/*
 * Holds the process-wide tables of driver names and database aliases and builds aliases.
 * RegisterDataBase checks the driver, parses the data source, opens a pool, pings it, detects the
 * zone and only then stores the alias; on any failure it closes the pool and logs. addAliasWthDB
 * and addAliasWithPool store aliases built from a given querier or pool. Lookups go through
 * findDbAlias and getDbAlias, and the connection limits are written to both the alias and its
 * pool.
 */
#include "tavro/orm/db_alias.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <charconv>
#include <map>
#include <shared_mutex>

#include "tavro/orm/dialect.h"
#include "tavro/orm/log.h"

namespace tavro::orm {

int64_t DefaultRowsLimit = 1000;
int64_t DefaultRelsDepth = 2;

const date::time_zone* DefaultTimeLoc() {
  // Computed once on first call; if the local zone cannot be found, UTC is used instead.
  static const date::time_zone* local = [] {
    try {
      return date::current_zone();
    } catch (const std::exception&) {
      return date::locate_zone("UTC");
    }
  }();
  return local;
}

namespace {

// Guards every lookup and registration in the driver table; several names start out mapped to one
// type, as "oracle", "oci8" and "ora" are.
std::mutex drivers_mu;
std::map<std::string, DriverType, std::less<>>& drivers() {
  static std::map<std::string, DriverType, std::less<>> table = {
      {"mysql", DRMySQL}, {"postgres", DRPostgres}, {"sqlite3", DRSqlite}, {"tidb", DRTiDB},
      {"oracle", DROracle}, {"oci8", DROracle},     {"ora", DROracle},
  };
  return table;
}

// The alias registry: added under the writer lock, looked up under the reader lock.
struct _dbCache {
  // add takes this lock exclusively; get and RegisteredPools take it shared.
  std::shared_mutex mu;
  std::map<std::string, std::unique_ptr<alias>, std::less<>> cache;

  // Takes the pointer by reference so that on a duplicate name the caller still owns the alias.
  // The name is copied first because the emplace moves the pointer that a->Name would be read
  // through.
  bool add(std::unique_ptr<alias>& a) {
    std::unique_lock lk(mu);
    if (cache.count(a->Name)) return false;
    std::string name = a->Name;
    cache.emplace(std::move(name), std::move(a));
    return true;
  }
  // The pointer refers to the object the cache entry owns; the lock is already released when the
  // caller uses it.
  alias* get(std::string_view name) {
    std::shared_lock lk(mu);
    auto it = cache.find(name);
    return it == cache.end() ? nullptr : it->second.get();
  }
};

_dbCache& dataBaseCache() {
  static _dbCache c;
  return c;
}

std::optional<DriverType> lookupDriver(std::string_view name) {
  std::lock_guard lk(drivers_mu);
  auto it = drivers().find(name);
  if (it == drivers().end()) return std::nullopt;
  return it->second;
}

// Parses "+08:00:00" / "-05:30:00" into seconds east of UTC.
std::optional<int> parseOffset(std::string_view s, std::string& err) {
  // The offset text must be exactly sign, hh:mm:ss: "-05:30:00" gives 5*3600 + 30*60 = 19800,
  // which is then negated to -19800.
  auto two = [&](size_t at, int& out) {
    auto r = std::from_chars(s.data() + at, s.data() + at + 2, out);
    return r.ec == std::errc() && r.ptr == s.data() + at + 2;
  };
  int h = 0, m = 0, sec = 0;
  if (s.size() != 9 || (s[0] != '+' && s[0] != '-') || s[3] != ':' || s[6] != ':' || !two(1, h) || !two(4, m) ||
      !two(7, sec)) {
    err = fmt::format("parsing time \"{}\" as \"-07:00:00\": cannot parse \"{}\" as \"-07:00:00\"", s, s);
    return std::nullopt;
  }
  int total = h * 3600 + m * 60 + sec;
  return s[0] == '-' ? -total : total;
}

}  // namespace

// Registering a known name again with the same type succeeds and changes nothing; with another
// type it fails and the table keeps the old entry.
Error RegisterDriver(std::string_view driverName, DriverType typ) {
  std::lock_guard lk(drivers_mu);
  auto it = drivers().find(driverName);
  if (it == drivers().end()) {
    drivers().emplace(std::string(driverName), typ);
    return {};
  }
  if (it->second != typ) return Error(fmt::format("driverName `{}` db driver already registered and is other type", driverName));
  return {};
}

alias* findDbAlias(std::string_view name) { return dataBaseCache().get(name); }

// A snapshot taken under the shared lock. Aliases that have no pool, such as those added with only
// a querier, are skipped, and the copied shared pointers keep the pools alive after return.
std::vector<std::pair<std::string, std::shared_ptr<sql::Pool>>> RegisteredPools() {
  _dbCache& c = dataBaseCache();
  std::shared_lock lk(c.mu);
  std::vector<std::pair<std::string, std::shared_ptr<sql::Pool>>> pools;
  for (const auto& [name, a] : c.cache) {
    if (a->DB) pools.emplace_back(name, a->DB);
  }
  return pools;
}

alias* getDbAlias(std::string_view name) {
  if (alias* a = findDbAlias(name)) return a;
  throw FatalError(fmt::format("unknown DataBase alias name {}", name));
}

namespace {

Result<alias*> addAlias(std::unique_ptr<alias> al) {
  // Taken before the move so that, whether the add succeeds or fails, the name can be read and the
  // alias returned.
  alias* raw = al.get();
  if (!dataBaseCache().add(al)) return Error(fmt::format("DataBase alias name `{}` already registered, cannot reuse", raw->Name));
  return raw;
}

// Fails when the driver name is not in the driver table; the dialect is chosen from the driver
// type.
Result<std::unique_ptr<alias>> newAlias(std::string_view aliasName, std::string_view driverName) {
  auto al = std::make_unique<alias>();
  al->Name = std::string(aliasName);
  al->DriverName = std::string(driverName);
  auto kind = lookupDriver(driverName);
  if (!kind) return Error(fmt::format("driver name `{}` have not registered", driverName));
  al->Driver = *kind;
  al->DbBaser = dialectFor(*kind);
  return al;
}

}  // namespace

Result<alias*> addAliasWthDB(std::string_view aliasName, std::string_view driverName, std::shared_ptr<Querier> db,
                             const date::time_zone* tz) {
  auto al = newAlias(aliasName, driverName);
  if (!al) return al.error();
  (*al)->Target = std::move(db);
  (*al)->TZ = tz ? tz : DefaultTimeLoc();
  return addAlias(std::move(*al));
}

// pool must not be null: its data source supplies the zone before it is stored.
Result<alias*> addAliasWithPool(std::string_view aliasName, std::string_view driverName, std::string_view dataSource,
                                std::shared_ptr<sql::Pool> pool, std::shared_ptr<Querier> target) {
  auto al = newAlias(aliasName, driverName);
  if (!al) return al.error();
  (*al)->DataSource = std::string(dataSource);
  (*al)->TZ = pool->dsn().loc;
  (*al)->DB = std::move(pool);
  (*al)->Target = std::move(target);
  return addAlias(std::move(*al));
}

// The default zone is set first, so the sphinx driver, any driver other than MySQL and aliases
// without a pool all keep it.
void detectTZ(alias& a) {
  a.TZ = DefaultTimeLoc();
  if (a.DriverName == "sphinx") return;
  if (a.Driver != DRMySQL || !a.DB) return;
  std::string text;
  if (auto row = a.DB->QueryRow("SELECT TIMEDIFF(NOW(), UTC_TIMESTAMP)"); row.ok() && row->has_value() && !(*row)->empty()) {
    if (auto s = (**row)[0].get_if<std::string>()) text = *s;
  }
  if (text.size() >= 8) {
    // The server reports a positive difference without a sign, so "08:00:00" becomes "+08:00:00"
    // before parsing; a parse failure is only logged.
    if (text[0] != '-') text = "+" + text;
    std::string err;
    if (!parseOffset(text, err)) DebugLog().Println(fmt::format("Detect DB timezone: {} {}\n", text, err));
  }
  // The server's offset is only a check: timestamps are exchanged as wall time of the zone the
  // connection writes its arguments in, so reading back names the same instant in any zone.
  a.TZ = a.DB->dsn().loc;
}

Error RegisterDataBase(std::string_view aliasName, std::string_view driverName, std::string_view dataSource,
                       std::vector<int> params) {
  std::shared_ptr<sql::Pool> pool;
  Error err;
  // Every failure sets err and returns from the lambda, so the single cleanup after it closes the
  // pool and logs.
  [&] {
    if (Error e = sql::CheckDriver(driverName)) {
      err = Error(fmt::format("register db `{}`, {}", aliasName, e.message()));
      return;
    }
    auto al = newAlias(aliasName, driverName);
    if (!al) {
      err = al.error();
      return;
    }
    // The connection string is read when the first connection is made, so a malformed one fails
    // the check like an unreachable server or a wrong password does.
    auto dsn = sql::ParseDsn(dataSource);
    if (!dsn) {
      err = Error(fmt::format("register db Ping `{}`, {}", aliasName, dsn.error().message()));
      return;
    }
    pool = std::make_shared<sql::Pool>(std::move(*dsn));
    (*al)->DB = pool;
    (*al)->Target = std::make_shared<PoolQuerier>(pool);
    // The pool is pinged before the name check, so a taken name still costs one connection
    // attempt.
    if (auto e = pool->Ping()) {
      err = Error(fmt::format("register db Ping `{}`, {}", aliasName, e.message()));
      return;
    }
    (*al)->DataSource = std::string(dataSource);
    alias* raw = al->get();
    if (findDbAlias(aliasName)) {  // checked before detection so a taken name sends nothing more
      err = Error(fmt::format("DataBase alias name `{}` already registered, cannot reuse", aliasName));
      return;
    }
    detectTZ(*raw);
    // addAlias checks the name again under the writer lock, so a name registered by another thread
    // after the check above still fails here.
    auto added = addAlias(std::move(*al));
    if (!added) {
      err = added.error();
      return;
    }
    // Limits are set after the alias is stored, because both setters look the alias up by name and
    // getDbAlias throws for unknown names; params[0] is the idle limit and params[1] the open
    // limit.
    if (params.size() > 0) SetMaxIdleConns(aliasName, params[0]);
    if (params.size() > 1) SetMaxOpenConns(aliasName, params[1]);
  }();
  if (err) {
    if (pool) pool->Close();
    DebugLog().Println(err.message());
  }
  return err;
}

// Throws for an unknown alias; the value is kept on the alias even when it has no pool to pass it
// to.
void SetMaxIdleConns(std::string_view aliasName, int maxIdleConns) {
  alias* a = getDbAlias(aliasName);
  a->MaxIdleConns = maxIdleConns;
  if (a->DB) a->DB->SetMaxIdleConns(maxIdleConns);
}

void SetMaxOpenConns(std::string_view aliasName, int maxOpenConns) {
  alias* a = getDbAlias(aliasName);
  a->MaxOpenConns = maxOpenConns;
  if (a->DB) a->DB->SetMaxOpenConns(maxOpenConns);
}

}  // namespace tavro::orm
