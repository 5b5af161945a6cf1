#pragma once
// One client connection with its cache of server-side prepared statements. Not thread-safe:
// a connection is used by one thread at a time (the pool hands it out exclusively).
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tavro/base/error.h"
#include "tavro/sql/dsn.h"
#include "tavro/sql/rows.h"

namespace tavro::sql {

class Connection {
 public:
  // Connects now; the error names the server's or the client's reason.
  static Result<std::unique_ptr<Connection>> Open(const Dsn& dsn);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Statements with '?' placeholders; each distinct text is prepared once per connection.
  Result<ExecResult> Exec(std::string_view sql, std::span<const Value> args = {});
  Result<Rows> Query(std::string_view sql, std::span<const Value> args = {});
  // The first row, or nullopt when the query returned none.
  Result<std::optional<std::vector<Value>>> QueryRow(std::string_view sql, std::span<const Value> args = {});
  Result<ExecResult> Exec(std::string_view sql, std::initializer_list<Value> args) {
    return Exec(sql, std::span<const Value>(args.begin(), args.size()));
  }
  Result<std::optional<std::vector<Value>>> QueryRow(std::string_view sql, std::initializer_list<Value> args) {
    return QueryRow(sql, std::span<const Value>(args.begin(), args.size()));
  }
  Error Ping();

  // A connection-level failure was seen (lost, killed, protocol out of step): never reuse it.
  bool broken() const { return broken_; }
  // The last failure happened before the statement reached the server, so running it again
  // elsewhere cannot repeat its effect.
  bool failed_before_sending() const { return unsent_; }
  // Cheap check without blocking that the server has not closed the socket meanwhile.
  bool Alive() const;
  // The event loop whose waits this connection's socket is registered with (null when none).
  const void* Home() const;
  // Server-side id of this connection (for KILL).
  unsigned long server_thread_id() const;
  size_t cached_statements() const;

 private:
  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  bool broken_ = false;
  bool unsent_ = false;
  friend struct ConnectionAccess;
};

// Client error numbers that mean the connection itself is unusable.
bool IsConnectionError(unsigned error_number);

// The server's or the client's error number of a statement's failure ("Error 1062 ..."); 0 for
// any other error.
unsigned ErrorNumber(const Error& err);
// The server refused a write because a unique key already holds the value (error 1062).
bool IsDuplicateEntry(const Error& err);

}  // namespace tavro::sql
