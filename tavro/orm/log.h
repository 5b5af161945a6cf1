#pragma once
// The mapper's own line logger ("[ORM]" + date and time on standard output) and the statement
// log written when Debug is on.
#include <chrono>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "tavro/base/error.h"
#include "tavro/orm/querier.h"

namespace tavro::orm {

// A standard line logger: prefix, then the stamp, then the message; every line written whole.
class Log {
 public:
  static constexpr int Ldate = 1;  // 2009/01/23
  static constexpr int Ltime = 2;  // 01:23:23
  static constexpr int LstdFlags = Ldate | Ltime;

  Log(std::ostream* out, std::string prefix, int flags) : out_(out), prefix_(std::move(prefix)), flags_(flags) {}
  // Writes one line; a line feed is added unless the message ends with one.
  void Println(std::string_view message);
  void SetOutput(std::ostream* out);
  void SetPrefix(std::string prefix);
  void SetFlags(int flags);
  std::string Prefix() const;
  int Flags() const;

 private:
  mutable std::mutex mu_;
  std::ostream* out_;
  std::string prefix_;
  int flags_;
};

// A logger with the prefix "[ORM]" and the date-and-time stamp writing to `out`.
std::unique_ptr<Log> NewLog(std::ostream* out);

// The mapper's logger, on standard output.
Log& DebugLog();

// When true at the moment an Ormer picks its alias, that Ormer logs every statement it sends.
// Written at start-up, before handles are made.
extern bool Debug;

struct alias;

// Writes one statement line: outcome, operation, elapsed time, SQL, arguments, error.
void debugLogQueies(const alias& a, std::string_view operation, std::string_view query,
                    std::chrono::steady_clock::time_point start, const Error& err,
                    std::span<const sql::Value> args);

// The default text form of an argument in the log (numbers, true/false, texts as they are,
// "<nil>", timestamps with zone offset and abbreviation).
std::string LogArgText(const sql::Value& v);

// Forwards each statement to `db` and logs it; a transaction it begins ("db.Begin") is logged
// the same way, with its end as "tx.Commit" or "tx.Rollback".
class dbQueryLog final : public Querier {
 public:
  dbQueryLog(const alias* a, std::shared_ptr<Querier> db) : alias_(a), db_(std::move(db)) {}
  Result<sql::ExecResult> Exec(std::string_view query, std::span<const sql::Value> args) override;
  Result<sql::Rows> Query(std::string_view query, std::span<const sql::Value> args) override;
  Result<std::optional<std::vector<sql::Value>>> QueryRow(std::string_view query,
                                                         std::span<const sql::Value> args) override;
  Result<std::unique_ptr<TxQuerier>> Begin() override;

 private:
  const alias* alias_;
  std::shared_ptr<Querier> db_;
};

}  // namespace tavro::orm
