#pragma once
// Connection strings of the form user:pass@tcp(host:port)/db?charset=utf8&loc=Asia%2FChongqing.
#include <chrono>
#include <string>
#include <string_view>

#include "tavro/base/error.h"

namespace date {
class time_zone;
}

namespace tavro::sql {

struct Dsn {
  std::string user;
  std::string password;
  std::string net = "tcp";          // "tcp" or "unix"
  std::string host = "127.0.0.1";   // tcp only
  unsigned port = 3306;             // tcp only
  std::string socket;               // unix only
  std::string db;                   // may be empty
  std::string charset;              // empty: the client's default
  const date::time_zone* loc = nullptr;  // zone of time arguments; Asia/Chongqing unless given
  std::string loc_name = "Asia/Chongqing";
  // Every wait on the server is bounded, so a hung or vanished server costs a request seconds,
  // never a thread forever. The client counts in whole seconds (rounded up); 0 turns one off,
  // except for the pool's wait for a free connection, which then keeps the 10 s default.
  std::chrono::milliseconds timeout{10000};        // connect, and wait for a free pooled connection
  std::chrono::milliseconds read_timeout{30000};   // each read of an answer
  std::chrono::milliseconds write_timeout{30000};  // each write of a statement
};

// Parses [user[:password]@][net[(address)]]/dbname[?name=value&...]. The database name follows
// the last '/' and ends at the first '?' after it; user, password and database name are taken as
// written (unescaped), so the password may hold '/', '?', '@', ':', '&', '+', '%' or '('. The user
// is everything before the first ':' of the part before the last '@'. Parameter values are
// percent-encoded; known parameters: charset, loc ("Local" or a zone name), timeout, readTimeout,
// writeTimeout (e.g. "5s", "250ms"; defaults 10s, 30s, 30s), parseTime (only false). Anything
// else is an error that names what is wrong.
Result<Dsn> ParseDsn(std::string_view dsn);

}  // namespace tavro::sql
