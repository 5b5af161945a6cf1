/*
 * Wraps one MySQL/MariaDB client connection. Open configures the client library (rounded-up
 * timeouts, no auto-reconnect, no local infile, and a wait hook that routes socket waits through
 * the connection's loop watch) and connects. ConnectionAccess::Run does the work for Exec, Query
 * and QueryRow: it prepares each SQL text once and caches it, binds arguments from Value variants,
 * executes, and fetches rows into column buffers reused across rows. The broken_ and unsent_ flags
 * record whether a connection-level error happened and whether the statement may not have reached
 * the server. Error numbers are later read back out of the message text ClientError builds.
 */
#include "tavro/sql/connection.h"

#include "tavro/loop/wait.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tavro::sql {

// True for error numbers that mean the connection itself is unusable rather than one statement
// failing; Ping and Run use it to set broken_.
bool IsConnectionError(unsigned n) {
  switch (n) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_COMMANDS_OUT_OF_SYNC:
    case CR_NET_PACKET_TOO_LARGE:
    case ER_CONNECTION_KILLED:
    case ER_SERVER_SHUTDOWN:
    case 4031:  // ER_CLIENT_INTERACTION_TIMEOUT: closed by the server after wait_timeout
      return true;
    default:
      return false;
  }
}

// Reads the number back from the message. "Error 1062 (23000): ..." stops at the space and gives
// 1062, and "Error 2006: ..." stops at the colon and gives 2006. The answer is 0 for a success
// value, another prefix, no digits, a number out of range, or a number that ends the text or is
// followed by any other character.
unsigned ErrorNumber(const Error& err) {
  // The form ClientError writes: "Error <number>: ..." or "Error <number> (<state>): ...".
  std::string_view text = err.message();
  constexpr std::string_view kPrefix = "Error ";
  if (!err || text.substr(0, kPrefix.size()) != kPrefix) return 0;
  unsigned n = 0;
  const char* first = text.data() + kPrefix.size();
  const char* last = text.data() + text.size();
  auto [end, ec] = std::from_chars(first, last, n);
  if (ec != std::errc() || end == first || end == last || (*end != ':' && *end != ' ')) return 0;
  return n;
}

// Only errors in ClientError's format can match; errors built elsewhere, such as the
// argument-count error, read as 0 and give false.
bool IsDuplicateEntry(const Error& err) { return ErrorNumber(err) == ER_DUP_ENTRY; }

namespace {

// Once the cache holds this many statements, adding another first evicts one entry (see the erase
// in Run).
constexpr size_t kMaxCachedStatements = 256;
// Starting size of each text column's fetch buffer; longer values are handled by the
// MYSQL_DATA_TRUNCATED branch in Run.
constexpr unsigned long kInitialTextBuffer = 256;

// Makes mysql_library_init run once per process, even when Open is called from several threads.
std::once_flag library_once;

// The client library's wait hook. Its calls are the plain blocking ones, on a socket it reads
// and writes without blocking; whenever the socket is not ready it calls this, which suspends the
// request's coroutine through the connection's watch (UseFdWatch) until the loop sees the socket
// ready, so a slow statement holds neither the loop nor its other requests. Outside a coroutine
// the wait blocks the thread. The answer: 1 ready, 0 timed out.
int WaitForSocket(my_socket fd, my_bool is_read, int timeout_ms) {
  // Any negative timeout is passed on as -1; otherwise milliseconds are passed unchanged.
  bool ready = loop::WaitThroughCurrentWatch(static_cast<int>(fd), is_read ? loop::Ready::Read : loop::Ready::Write,
                                             std::chrono::milliseconds(timeout_ms < 0 ? -1 : timeout_ms));
  return ready ? 1 : 0;
}

// The SQL state is left out when it is null, empty, "00000" or "HY000". (1062, "23000", msg) gives
// "Error 1062 (23000): msg" and (2013, "HY000", msg) gives "Error 2013: msg"; ErrorNumber parses
// both forms.
Error ClientError(unsigned n, const char* state, const char* msg) {
  if (state && *state && std::strcmp(state, "00000") != 0 && std::strcmp(state, "HY000") != 0)
    return Error(fmt::format("Error {} ({}): {}", n, state, msg));
  return Error(fmt::format("Error {}: {}", n, msg));
}

// Storage for one result column, bound once per prepared statement and reused for every row.
struct Column {
  // kind picks which of i, d, t or buf receives the value. The MYSQL_BIND built in BindResult
  // points at these fields, so cols must not reallocate or move while those binds are in use.
  enum Kind { Int, Double, Temporal, Text } kind = Text;
  enum_field_types type = MYSQL_TYPE_STRING;
  unsigned decimals = 0;
  bool is_unsigned = false;
  long long i = 0;
  double d = 0;
  MYSQL_TIME t{};
  std::vector<char> buf;
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
};

// Everything not listed, such as DECIMAL, strings and blobs, is fetched as text.
Column::Kind KindOf(enum_field_types t) {
  switch (t) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return Column::Int;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return Column::Double;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIME:
      return Column::Temporal;
    default:
      return Column::Text;
  }
}

// Appends v in decimal, zero-padded to at least `width` digits. (Every listed article has two
// such columns; a formatting library call per field cost more than the rest of the row.)
void AppendDigits(std::string& out, unsigned long v, int width) {
  // 24 bytes hold the 20 digits of any 64-bit value. Padding only adds digits: (7, 2) gives "07"
  // and (123, 2) gives "123".
  char buf[24];
  const char* end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  for (int i = static_cast<int>(end - buf); i < width; ++i) out += '0';
  out.append(buf, static_cast<std::size_t>(end - buf));
}

// Temporal columns are handed over as text, the way the server writes them.
std::string TemporalText(const Column& c) {
  const MYSQL_TIME& t = c.t;
  std::string out;
  out.reserve(32);
  auto date = [&] {
    AppendDigits(out, t.year, 4);
    out += '-';
    AppendDigits(out, t.month, 2);
    out += '-';
    AppendDigits(out, t.day, 2);
  };
  auto clock = [&](unsigned long hours) {
    AppendDigits(out, hours, 2);
    out += ':';
    AppendDigits(out, t.minute, 2);
    out += ':';
    AppendDigits(out, t.second, 2);
    // A decimals value above 6 gives no fraction. With second_part 50000 and decimals 3, digits is
    // "050000" and ".050" is appended.
    const unsigned dec = c.decimals <= 6 ? c.decimals : 0;
    if (dec == 0) return;
    std::string digits;
    AppendDigits(digits, t.second_part, 6);
    out += '.';
    out.append(digits, 0, dec);
  };
  switch (c.type) {
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      date();
      return out;
    case MYSQL_TYPE_TIME:
      if (t.neg) out += '-';
      // Days fold into the hours, so day 1 hour 2 prints as "26:mm:ss"; a negative TIME gets a
      // leading '-'.
      clock(static_cast<unsigned long>(t.day) * 24 + t.hour);
      return out;
    // DATETIME and TIMESTAMP: "YYYY-MM-DD HH:MM:SS", plus a fraction when decimals asks for one.
    default:
      date();
      out += ' ';
      clock(t.hour);
      return out;
  }
}

// Owns one prepared handle. params, bools and texts are sized to param_count by Run, so pointers
// bound into them stay valid through execute; names, cols and binds describe the result columns.
struct Statement {
  MYSQL_STMT* h = nullptr;
  unsigned param_count = 0;
  std::vector<MYSQL_BIND> params;
  std::vector<signed char> bools;
  std::vector<std::string> texts;  // time arguments written as text
  std::vector<std::string> names;
  std::vector<Column> cols;
  std::vector<MYSQL_BIND> binds;

  ~Statement() {
    if (h) mysql_stmt_close(h);
  }

  // Rebuilds all column storage from the metadata, so the binds from an earlier call are replaced,
  // not patched.
  void BindResult(MYSQL_RES* meta) {
    unsigned n = mysql_num_fields(meta);
    MYSQL_FIELD* f = mysql_fetch_fields(meta);
    names.assign(n, {});
    cols.assign(n, Column{});
    binds.assign(n, MYSQL_BIND{});
    for (unsigned i = 0; i < n; ++i) {
      names[i].assign(f[i].name, f[i].name_length);
      Column& c = cols[i];
      MYSQL_BIND& b = binds[i];
      c.type = f[i].type;
      c.kind = KindOf(c.type);
      c.decimals = f[i].decimals;
      c.is_unsigned = f[i].flags & UNSIGNED_FLAG;
      b.is_null = &c.is_null;
      b.error = &c.error;
      b.length = &c.length;
      switch (c.kind) {
        case Column::Int:
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &c.i;
          b.is_unsigned = c.is_unsigned;
          break;
        case Column::Double:
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &c.d;
          break;
        case Column::Temporal:
          // TIMESTAMP is fetched as DATETIME and NEWDATE as DATE. TemporalText still switches on
          // c.type, where TIMESTAMP takes the date-and-time default branch.
          b.buffer_type = c.type == MYSQL_TYPE_TIMESTAMP ? MYSQL_TYPE_DATETIME : c.type;
          if (b.buffer_type == MYSQL_TYPE_NEWDATE) b.buffer_type = MYSQL_TYPE_DATE;
          b.buffer = &c.t;
          b.buffer_length = sizeof(MYSQL_TIME);
          break;
        case Column::Text:
          c.buf.resize(kInitialTextBuffer);
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = c.buf.data();
          b.buffer_length = c.buf.size();
          break;
      }
    }
  }

  // Converts the current row's column. An unsigned value above INT64 max (its bits sit in c.i as a
  // negative number) becomes uint64_t; every other integer becomes int64_t.
  Value Cell(unsigned i) const {
    const Column& c = cols[i];
    if (c.is_null) return Value();
    switch (c.kind) {
      case Column::Int:
        if (c.is_unsigned) {
          auto u = static_cast<unsigned long long>(c.i);
          if (u > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max())) return Value(uint64_t(u));
        }
        return Value(int64_t(c.i));
      case Column::Double:
        return Value(c.d);
      case Column::Temporal:
        return Value(TemporalText(c));
      case Column::Text:
        // length is the value's real size; after a truncation, Run has grown buf to at least that
        // size.
        return Value(std::string(c.buf.data(), c.length));
    }
    return Value();
  }
};

// Together with std::equal_to<>, this lets cache.find take the caller's string_view without
// building a std::string for each lookup.
struct TransparentHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

struct Connection::Impl {
  MYSQL* mysql = nullptr;
  loop::FdWatch watch;  // the socket's registration with the loop that last waited on it
  // Zone used by FormatTime when a Time argument is written as text.
  const date::time_zone* loc = nullptr;
  // Keyed by exact SQL text, so texts that differ only in spacing get separate prepared
  // statements.
  std::unordered_map<std::string, std::unique_ptr<Statement>, TransparentHash, std::equal_to<>> cache;

  ~Impl() {
    cache.clear();  // statements must close before the connection
    watch.Forget();  // before the socket closes
    if (mysql) mysql_close(mysql);
  }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;

Result<std::unique_ptr<Connection>> Connection::Open(const Dsn& dsn) {
  std::call_once(library_once, [] { mysql_library_init(0, nullptr, nullptr); });
  auto impl = std::make_unique<Impl>();
  impl->loc = dsn.loc;
  impl->mysql = mysql_init(nullptr);
  if (!impl->mysql) return Error("mysql_init: out of memory");
  MYSQL* m = impl->mysql;
  auto seconds = [](std::chrono::milliseconds ms) {
    // Rounds up to whole seconds: 1500 ms gives 2 and 1 ms gives 1. A result of 0 leaves that
    // option unset.
    return static_cast<unsigned>((ms.count() + 999) / 1000);
  };
  unsigned connect_timeout = seconds(dsn.timeout);
  if (connect_timeout) mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  if (unsigned t = seconds(dsn.read_timeout)) mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &t);
  if (unsigned t = seconds(dsn.write_timeout)) mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &t);
  my_bool off = 0;
  mysql_optionsv(m, MYSQL_OPT_RECONNECT, &off);  // replacement is the pool's job, never silent
  unsigned no_infile = 0;
  mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &no_infile);
  // Installs WaitForSocket as the library's IO wait hook, which keeps socket waits on the loop
  // instead of in blocking calls.
  mysql_optionsv(m, MARIADB_OPT_IO_WAIT, &WaitForSocket);
  if (!dsn.charset.empty()) mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, dsn.charset.c_str());

  // "unix" connects by socket path with no host and port 0; any other net value uses TCP with host
  // and port.
  bool unix_socket = dsn.net == "unix";
  if (unix_socket) {
    unsigned proto = MYSQL_PROTOCOL_SOCKET;
    mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &proto);
  } else {
    unsigned proto = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &proto);
  }
  // The watch must be in use during connect so that WaitForSocket suspends on this connection's
  // socket.
  loop::UseFdWatch use(impl->watch);
  MYSQL* connected = mysql_real_connect(m, unix_socket ? nullptr : dsn.host.c_str(), dsn.user.c_str(),
                                        dsn.password.c_str(), dsn.db.empty() ? nullptr : dsn.db.c_str(),
                                        unix_socket ? 0 : dsn.port, unix_socket ? dsn.socket.c_str() : nullptr, 0);
  // Returning destroys impl, whose destructor closes the half-opened handle.
  if (!connected) {
    return ClientError(mysql_errno(m), mysql_sqlstate(m), mysql_error(m));
  }
  return std::unique_ptr<Connection>(new Connection(std::move(impl)));
}

bool Connection::Alive() const {
  if (broken_) return false;
  int fd = static_cast<int>(mysql_get_socket(impl_->mysql));
  if (fd < 0) return false;
  char b;
  // A non-blocking one-byte peek. An idle, healthy connection has nothing to read, so recv fails
  // with EAGAIN and the answer is true.
  ssize_t n = ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  return false;  // 0: closed by the server; >0: an unsolicited packet (error before closing)
}

const void* Connection::Home() const { return impl_->watch.Home(); }

unsigned long Connection::server_thread_id() const { return mysql_thread_id(impl_->mysql); }
size_t Connection::cached_statements() const { return impl_->cache.size(); }

Error Connection::Ping() {
  // broken_ is never cleared here; unsent_ ends true only when the ping failed with
  // CR_SERVER_GONE_ERROR.
  unsent_ = false;
  loop::UseFdWatch use(impl_->watch);
  int r = mysql_ping(impl_->mysql);
  if (r != 0) {
    unsigned n = mysql_errno(impl_->mysql);
    broken_ = broken_ || IsConnectionError(n);
    unsent_ = n == CR_SERVER_GONE_ERROR;
    return ClientError(n, mysql_sqlstate(impl_->mysql), mysql_error(impl_->mysql));
  }
  return {};
}

// Runs one statement and hands its rows to `row` (or nothing when it has no result set).
// Statement preparation is cached per text; the row callback returns false to skip converting.
struct ConnectionAccess {
  template <class OnRow>
  static Error Run(Connection& c, std::string_view sql, std::span<const Value> args, ExecResult* exec,
                   std::vector<std::string>* names, OnRow&& on_row) {
    Connection::Impl& impl = *c.impl_;
    loop::UseFdWatch use(impl.watch);
    c.unsent_ = false;
    // A connection error marks the connection broken. unsent_ is set when the statement never went
    // out (sent false) or the server had already gone, so the caller can tell whether it may have
    // run.
    auto fail = [&](unsigned n, const char* state, const char* msg, bool sent) {
      if (IsConnectionError(n)) {
        c.broken_ = true;
        c.unsent_ = !sent || n == CR_SERVER_GONE_ERROR;
      }
      return ClientError(n, state, msg);
    };
    // A broken connection refuses every statement without touching the socket. The error uses
    // ClientError's format, so ErrorNumber reads it like a library error.
    if (c.broken_) {
      c.unsent_ = true;
      return Error("Error 2006: MySQL server has gone away");
    }

    Statement* st;
    auto it = impl.cache.find(sql);
    if (it != impl.cache.end()) {
      st = it->second.get();
    } else {
      auto fresh = std::make_unique<Statement>();
      fresh->h = mysql_stmt_init(impl.mysql);
      // Failures here return before caching; fresh is destroyed and its destructor closes the
      // handle.
      if (!fresh->h) return fail(mysql_errno(impl.mysql), mysql_sqlstate(impl.mysql), mysql_error(impl.mysql), false);
      if (mysql_stmt_prepare(fresh->h, sql.data(), sql.size()) != 0) {
        // Preparing changes nothing on the server, so it counts as not sent.
        return fail(mysql_stmt_errno(fresh->h), mysql_stmt_sqlstate(fresh->h), mysql_stmt_error(fresh->h), false);
      }
      fresh->param_count = mysql_stmt_param_count(fresh->h);
      fresh->params.resize(fresh->param_count);
      fresh->bools.resize(fresh->param_count);
      fresh->texts.resize(fresh->param_count);
      // Statements without a result set return no metadata and keep cols empty.
      if (MYSQL_RES* meta = mysql_stmt_result_metadata(fresh->h)) {
        fresh->BindResult(meta);
        mysql_free_result(meta);
      }
      // Eviction happens before insertion, so the cache never exceeds kMaxCachedStatements.
      // begin() of an unordered_map is no particular entry, not the oldest.
      if (impl.cache.size() >= kMaxCachedStatements) impl.cache.erase(impl.cache.begin());
      st = fresh.get();
      impl.cache.emplace(std::string(sql), std::move(fresh));
    }

    // A count mismatch returns before anything is bound or sent and leaves broken_ and unsent_
    // false.
    if (args.size() != st->param_count)
      return Error(fmt::format("sql: expected {} arguments, got {}", st->param_count, args.size()));
    // Integer, double and string binds point straight into the caller's args, which live until Run
    // returns. bool and Time values are converted into storage owned by the statement.
    for (unsigned i = 0; i < st->param_count; ++i) {
      MYSQL_BIND& b = st->params[i];
      b = MYSQL_BIND{};
      const Value& v = args[i];
      std::visit(
          [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
              b.buffer_type = MYSQL_TYPE_NULL;
            } else if constexpr (std::is_same_v<T, bool>) {
              st->bools[i] = x ? 1 : 0;
              b.buffer_type = MYSQL_TYPE_TINY;
              b.buffer = &st->bools[i];
            } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
              b.buffer_type = MYSQL_TYPE_LONGLONG;
              b.buffer = const_cast<T*>(&x);
              b.is_unsigned = std::is_same_v<T, uint64_t>;
            } else if constexpr (std::is_same_v<T, double>) {
              b.buffer_type = MYSQL_TYPE_DOUBLE;
              b.buffer = const_cast<double*>(&x);
            } else if constexpr (std::is_same_v<T, std::string>) {
              b.buffer_type = MYSQL_TYPE_STRING;
              b.buffer = const_cast<char*>(x.data());
              b.buffer_length = x.size();
            } else {  // Time: text in the connection's zone
              st->texts[i] = FormatTime(x, impl.loc);
              b.buffer_type = MYSQL_TYPE_STRING;
              b.buffer = st->texts[i].data();
              b.buffer_length = st->texts[i].size();
            }
          },
          v.storage());
    }
    if (st->param_count && mysql_stmt_bind_param(st->h, st->params.data()) != 0)
      return fail(mysql_stmt_errno(st->h), mysql_stmt_sqlstate(st->h), mysql_stmt_error(st->h), false);
    // An execute failure counts as sent, because the server may have applied it.
    if (mysql_stmt_execute(st->h) != 0)
      return fail(mysql_stmt_errno(st->h), mysql_stmt_sqlstate(st->h), mysql_stmt_error(st->h), true);

    unsigned fields = mysql_stmt_field_count(st->h);
    // No result set: only exec is filled. Query then returns no rows and leaves the column names
    // untouched.
    if (fields == 0) {
      if (exec) {
        exec->last_insert_id = static_cast<int64_t>(mysql_stmt_insert_id(st->h));
        exec->rows_affected = static_cast<int64_t>(mysql_stmt_affected_rows(st->h));
      }
      return {};
    }
    // The result is on its way from here on. Until it has been read to its end (or freed after a
    // fetch error), the connection cannot run another statement ("Commands out of sync"): any
    // other way out of here, an error or an exception, leaves it unfit to go back to the pool.
    struct UnreadResult {
      Connection& conn;
      MYSQL_STMT* stmt;
      bool consumed = false;
      ~UnreadResult() {
        if (consumed) return;
        mysql_stmt_free_result(stmt);
        conn.broken_ = true;
      }
    } pending{c, st->h};
    // Only the column count is compared; a changed column type with the same count keeps the old
    // binds.
    if (fields != st->cols.size()) {  // the server re-prepared after a schema change
      MYSQL_RES* meta = mysql_stmt_result_metadata(st->h);
      if (!meta) return fail(mysql_stmt_errno(st->h), mysql_stmt_sqlstate(st->h), mysql_stmt_error(st->h), true);
      st->BindResult(meta);
      mysql_free_result(meta);
    }
    if (names) *names = st->names;
    if (mysql_stmt_bind_result(st->h, st->binds.data()) != 0)
      return fail(mysql_stmt_errno(st->h), mysql_stmt_sqlstate(st->h), mysql_stmt_error(st->h), true);
    for (;;) {
      int r = mysql_stmt_fetch(st->h);
      if (r == MYSQL_NO_DATA) break;
      if (r == 1) {
        Error e = fail(mysql_stmt_errno(st->h), mysql_stmt_sqlstate(st->h), mysql_stmt_error(st->h), true);
        return e;
      }
      // Only text columns flagged with an error are grown, to the length the server reported, then
      // refetched with mysql_stmt_fetch_column. A 300-byte value in the 256-byte buffer grows it
      // to 300. Rebinding keeps the larger buffer for later rows; buffers never shrink.
      if (r == MYSQL_DATA_TRUNCATED) {
        bool rebind = false;
        for (unsigned i = 0; i < st->cols.size(); ++i) {
          Column& col = st->cols[i];
          if (col.kind != Column::Text || !col.error || col.is_null) continue;
          col.buf.resize(col.length);
          MYSQL_BIND& b = st->binds[i];
          b.buffer = col.buf.data();
          b.buffer_length = col.buf.size();
          if (mysql_stmt_fetch_column(st->h, &b, i, 0) != 0) {
            return fail(mysql_stmt_errno(st->h), mysql_stmt_sqlstate(st->h), mysql_stmt_error(st->h), true);
          }
          rebind = true;
        }
        if (rebind) mysql_stmt_bind_result(st->h, st->binds.data());
      }
      on_row(*st);
    }
    // Marking the result consumed after a full read keeps UnreadResult's destructor from flagging
    // the connection broken.
    mysql_stmt_free_result(st->h);
    pending.consumed = true;
    return {};
  }
};

Result<ExecResult> Connection::Exec(std::string_view sql, std::span<const Value> args) {
  ExecResult r;
  // The empty callback discards any rows a statement returns; they are still read to the end.
  if (auto e = ConnectionAccess::Run(*this, sql, args, &r, nullptr, [](const Statement&) {})) return e;
  return r;
}

Result<Rows> Connection::Query(std::string_view sql, std::span<const Value> args) {
  Rows rows;
  auto& cells = rows.mutable_cells();
  // Cells are appended row after row, st.cols.size() values per row.
  auto e = ConnectionAccess::Run(*this, sql, args, nullptr, &rows.mutable_columns(), [&](const Statement& st) {
    for (unsigned i = 0; i < st.cols.size(); ++i) cells.push_back(st.Cell(i));
  });
  if (e) return e;
  return rows;
}

Result<std::optional<std::vector<Value>>> Connection::QueryRow(std::string_view sql, std::span<const Value> args) {
  std::optional<std::vector<Value>> row;
  auto e = ConnectionAccess::Run(*this, sql, args, nullptr, nullptr, [&](const Statement& st) {
    // Keeps only the first row, or nullopt when there is none. Later rows are still fetched, so
    // the connection stays usable.
    if (row) return;  // the rest are read and dropped
    row.emplace();
    row->reserve(st.cols.size());
    for (unsigned i = 0; i < st.cols.size(); ++i) row->push_back(st.Cell(i));
  });
  if (e) return e;
  return row;
}

}  // namespace tavro::sql
