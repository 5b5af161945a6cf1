#pragma once
// A thread-safe pool of connections to one server, with idle and open limits.
//
// Limits: SetMaxIdleConns(n) keeps at most n idle connections (n <= 0: none are kept; the
// default before any call is 2). SetMaxOpenConns(n) caps open connections (n <= 0: no cap); a
// positive cap below the idle limit lowers the idle limit to it. At the cap, callers wait for a
// connection to come back, at most the connection string's `timeout` (10 s when it is 0); then
// they get an error naming the limit. Connections found dead (server restarted, idle time-out, KILL) are
// replaced; a statement whose failure happened before it reached the server is run again on
// another connection, so callers never see a stale-socket error for it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/base/error.h"
#include "tavro/sql/connection.h"
#include "tavro/sql/dsn.h"
#include "tavro/sql/rows.h"

namespace tavro::sql {

class Pool;

// Exclusive use of one pooled connection; gives it back (or drops it when broken) on destruction.
class Conn {
 public:
  Conn() = default;
  Conn(Conn&& o) noexcept : pool_(o.pool_), conn_(std::move(o.conn_)) { o.pool_ = nullptr; }
  Conn& operator=(Conn&& o) noexcept;
  ~Conn() { Release(); }
  Connection* operator->() const { return conn_.get(); }
  Connection& operator*() const { return *conn_; }
  explicit operator bool() const { return conn_ != nullptr; }
  // Returns the connection to the pool now.
  void Release();
  // Closes the connection instead of returning it, for one whose session state is unknown (a
  // transaction that may still be open).
  void Discard();

 private:
  friend class Pool;
  Conn(Pool* pool, std::unique_ptr<Connection> c) : pool_(pool), conn_(std::move(c)) {}
  Pool* pool_ = nullptr;
  std::unique_ptr<Connection> conn_;
};

struct PoolStats {
  int open = 0;     // connections that exist (idle + in use + being opened)
  int idle = 0;
  int waiting = 0;  // callers blocked at the open limit
  int64_t opened_total = 0;  // connections ever opened
  int64_t waits_total = 0;   // times a caller had to wait at the open limit
  int64_t statement_errors = 0;  // statements that returned an error (see CountStatementError)
};

// Fails unless this client serves the driver name ("mysql" or "mariadb").
Error CheckDriver(std::string_view driver_name);

class Pool {
 public:
  // Parses the connection string and makes the pool; no connection is made yet. The driver name
  // must be "mysql" (or "mariadb").
  static Result<std::shared_ptr<Pool>> Open(std::string_view driver_name, std::string_view dsn);
  explicit Pool(Dsn dsn);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Takes a connection (or opens one, or waits at the open limit) and checks the server answers.
  Error Ping();
  void SetMaxIdleConns(int n);
  void SetMaxOpenConns(int n);
  int MaxIdleConns() const;
  int MaxOpenConns() const;

  // One statement on one pooled connection; see Connection for the value forms.
  Result<ExecResult> Exec(std::string_view sql, std::span<const Value> args = {});
  Result<Rows> Query(std::string_view sql, std::span<const Value> args = {});
  // The first row, or nullopt ("no rows") when there is none.
  Result<std::optional<std::vector<Value>>> QueryRow(std::string_view sql, std::span<const Value> args = {});
  Result<ExecResult> Exec(std::string_view sql, std::initializer_list<Value> args) {
    return Exec(sql, std::span<const Value>(args.begin(), args.size()));
  }
  Result<Rows> Query(std::string_view sql, std::initializer_list<Value> args) {
    return Query(sql, std::span<const Value>(args.begin(), args.size()));
  }
  Result<std::optional<std::vector<Value>>> QueryRow(std::string_view sql, std::initializer_list<Value> args) {
    return QueryRow(sql, std::span<const Value>(args.begin(), args.size()));
  }

  // A connection for several statements in a row (e.g. on one session).
  Result<Conn> Acquire();
  // Counts a failed statement sent on an acquired connection, as Exec, Query and QueryRow count
  // their own (Stats().statement_errors).
  void CountStatementError() { statement_errors_.fetch_add(1, std::memory_order_relaxed); }
  // Closes idle connections and makes later calls fail; connections in use close on return.
  void Close();
  PoolStats Stats() const;
  const Dsn& dsn() const { return dsn_; }

 private:
  friend class Conn;
  enum class Strategy { Cached, AlwaysNew };
  struct Waiter;
  Result<Conn> Get(Strategy strategy);
  void Put(std::unique_ptr<Connection> c);
  void Drop(std::unique_ptr<Connection> c);  // closes an open connection and frees its slot
  void DropLocked();  // an open connection went away: let a waiter open a new one
  template <class F> auto Retry(F&& f) -> decltype(f(std::declval<Connection&>()));
  template <class R> R Counted(R r);  // counts a failed statement

  Dsn dsn_;
  const std::chrono::milliseconds max_wait_;  // for a free connection at the open limit
  mutable std::mutex mu_;
  // An idle connection and when it came back: one used moments ago is handed out unchecked.
  struct Idle {
    std::unique_ptr<Connection> conn;
    std::chrono::steady_clock::time_point returned;
  };
  std::vector<Idle> idle_;
  std::deque<Waiter*> waiters_;
  int open_ = 0;
  int max_idle_ = 2;
  int max_open_ = 0;
  int64_t opened_total_ = 0;
  int64_t waits_total_ = 0;
  std::atomic<int64_t> statement_errors_{0};  // counted outside the lock
  bool closed_ = false;
};

}  // namespace tavro::sql
