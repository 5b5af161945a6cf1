#include "tavro/sql/pool.h"

#include <fmt/format.h>

#include "tavro/loop/wait.h"

namespace tavro::sql {

namespace {
// Retries with pooled connections before insisting on a fresh one, as a restarted server can
// leave several dead connections in the idle list.
constexpr int kBadConnRetries = 2;
// A connection given back less than this long ago is reused without the liveness check.
constexpr std::chrono::milliseconds kCheckedAfterIdle{10};
const Error kPoolClosed("sql: database is closed");
constexpr std::chrono::milliseconds kDefaultWait{10000};
}  // namespace

struct Pool::Waiter {
  loop::Signal signal;  // a coroutine waits on its loop, a plain thread blocks
  std::unique_ptr<Connection> conn;  // handed over directly by Put
  bool may_open = false;             // a slot was freed: open a new connection
  bool closed = false;
};

Conn& Conn::operator=(Conn&& o) noexcept {
  if (this != &o) {
    Release();
    pool_ = o.pool_;
    conn_ = std::move(o.conn_);
    o.pool_ = nullptr;
  }
  return *this;
}

void Conn::Release() {
  if (pool_ && conn_) pool_->Put(std::move(conn_));
  pool_ = nullptr;
  conn_.reset();
}

void Conn::Discard() {
  if (pool_ && conn_) pool_->Drop(std::move(conn_));
  pool_ = nullptr;
  conn_.reset();
}

Error CheckDriver(std::string_view driver_name) {
  if (driver_name != "mysql" && driver_name != "mariadb")
    return Error(fmt::format("sql: unknown driver \"{}\"", driver_name));
  return {};
}

Result<std::shared_ptr<Pool>> Pool::Open(std::string_view driver_name, std::string_view dsn) {
  if (Error e = CheckDriver(driver_name)) return e;
  auto parsed = ParseDsn(dsn);
  if (!parsed) return parsed.error();
  return std::make_shared<Pool>(std::move(*parsed));
}

Pool::Pool(Dsn dsn) : dsn_(std::move(dsn)), max_wait_(dsn_.timeout.count() > 0 ? dsn_.timeout : kDefaultWait) {}

Pool::~Pool() { Close(); }

void Pool::SetMaxIdleConns(int n) {
  std::vector<std::unique_ptr<Connection>> excess;
  {
    std::lock_guard lk(mu_);
    max_idle_ = n > 0 ? n : 0;
    if (max_open_ > 0 && max_idle_ > max_open_) max_idle_ = max_open_;
    while (static_cast<int>(idle_.size()) > max_idle_) {
      excess.push_back(std::move(idle_.front().conn));
      idle_.erase(idle_.begin());
      DropLocked();
    }
  }
}

void Pool::SetMaxOpenConns(int n) {
  bool lower_idle = false;
  {
    std::lock_guard lk(mu_);
    max_open_ = n > 0 ? n : 0;
    lower_idle = max_open_ > 0 && max_idle_ > max_open_;
    // A raised cap lets waiters open connections now.
    while (!waiters_.empty() && (max_open_ == 0 || open_ < max_open_)) {
      Waiter* w = waiters_.front();
      waiters_.pop_front();
      w->may_open = true;
      ++open_;
      w->signal.Notify();
    }
  }
  if (lower_idle) SetMaxIdleConns(n);
}

int Pool::MaxIdleConns() const {
  std::lock_guard lk(mu_);
  return max_idle_;
}

int Pool::MaxOpenConns() const {
  std::lock_guard lk(mu_);
  return max_open_;
}

PoolStats Pool::Stats() const {
  std::lock_guard lk(mu_);
  return PoolStats{open_, static_cast<int>(idle_.size()), static_cast<int>(waiters_.size()), opened_total_,
                   waits_total_, statement_errors_.load(std::memory_order_relaxed)};
}

void Pool::DropLocked() {
  --open_;
  if (!waiters_.empty()) {
    Waiter* w = waiters_.front();
    waiters_.pop_front();
    w->may_open = true;
    ++open_;
    w->signal.Notify();
  }
}

void Pool::Close() {
  std::vector<std::unique_ptr<Connection>> dropped;
  std::lock_guard lk(mu_);
  closed_ = true;
  for (auto& c : idle_) dropped.push_back(std::move(c.conn));
  open_ -= static_cast<int>(idle_.size());
  idle_.clear();
  for (Waiter* w : waiters_) {
    w->closed = true;
    w->signal.Notify();
  }
  waiters_.clear();
}

Result<Conn> Pool::Get(Strategy strategy) {
  const auto deadline = std::chrono::steady_clock::now() + max_wait_;
  std::unique_lock lk(mu_);
  for (;;) {
    if (closed_) return kPoolClosed;
    if (strategy == Strategy::Cached && !idle_.empty()) {
      // The most recently returned one, preferably among those whose socket is registered with
      // the caller's loop already.
      size_t pick = idle_.size() - 1;
      if (const void* here = loop::CurrentLoop()) {
        for (size_t i = idle_.size(); i-- > 0;) {
          if (idle_[i].conn->Home() == here) {
            pick = i;
            break;
          }
        }
      }
      auto c = std::move(idle_[pick].conn);
      const auto returned = idle_[pick].returned;
      idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(pick));
      // The check is a system call: made outside the lock, which every statement takes, and
      // skipped for a connection that was in use moments ago. A close by the server within that
      // window shows as the statement's connection error, as it would a moment later.
      lk.unlock();
      if (std::chrono::steady_clock::now() - returned < kCheckedAfterIdle || c->Alive()) return Conn(this, std::move(c));
      c.reset();  // the server closed it while idle
      lk.lock();
      DropLocked();
      continue;
    }
    if (max_open_ > 0 && open_ >= max_open_) {
      Waiter w;
      waiters_.push_back(&w);
      ++waits_total_;
      // Hand-overs happen under the lock and satisfy the predicate, so a time-out means none came.
      if (!w.signal.WaitUntil(lk, deadline)) {
        std::erase(waiters_, &w);
        return Error(fmt::format("sql: no free connection within {}ms ({} open, the limit)", max_wait_.count(),
                                 max_open_));
      }
      if (w.closed) return kPoolClosed;
      if (w.conn) {
        lk.unlock();
        if (w.conn->Alive()) return Conn(this, std::move(w.conn));
        w.conn.reset();
        lk.lock();
        DropLocked();
        continue;
      }
      // may_open: a slot was reserved for us (open_ already counts it).
    } else {
      ++open_;
    }
    lk.unlock();
    auto opened = Connection::Open(dsn_);
    lk.lock();
    if (!opened) {
      DropLocked();
      return opened.error();
    }
    ++opened_total_;
    return Conn(this, std::move(*opened));
  }
}

void Pool::Put(std::unique_ptr<Connection> c) {
  std::unique_ptr<Connection> drop;
  std::lock_guard lk(mu_);
  if (c->broken() || closed_) {
    drop = std::move(c);
    DropLocked();
    return;
  }
  if (!waiters_.empty()) {
    Waiter* w = waiters_.front();
    waiters_.pop_front();
    w->conn = std::move(c);
    w->signal.Notify();
    return;
  }
  if (static_cast<int>(idle_.size()) < max_idle_) {
    idle_.push_back(Idle{std::move(c), std::chrono::steady_clock::now()});
    return;
  }
  drop = std::move(c);
  DropLocked();
}

void Pool::Drop(std::unique_ptr<Connection> c) {
  {
    std::lock_guard lk(mu_);
    DropLocked();
  }
  c.reset();  // closed outside the lock: it may wait on the socket
}

Result<Conn> Pool::Acquire() { return Get(Strategy::Cached); }

template <class F>
auto Pool::Retry(F&& f) -> decltype(f(std::declval<Connection&>())) {
  using R = decltype(f(std::declval<Connection&>()));
  for (int attempt = 0;; ++attempt) {
    auto conn = Get(attempt < kBadConnRetries ? Strategy::Cached : Strategy::AlwaysNew);
    if (!conn) return R(conn.error());
    R r = f(**conn);
    // Only a failure before the statement reached the server may be repeated.
    if (r.ok() || !(*conn)->broken() || !(*conn)->failed_before_sending() || attempt >= kBadConnRetries)
      return r;
  }
}

Error Pool::Ping() {
  auto r = Retry([](Connection& c) -> Result<bool> {
    if (auto e = c.Ping()) return e;
    return true;
  });
  return r.error();
}

template <class R>
R Pool::Counted(R r) {
  if (!r.ok()) statement_errors_.fetch_add(1, std::memory_order_relaxed);
  return r;
}

Result<ExecResult> Pool::Exec(std::string_view sql, std::span<const Value> args) {
  return Counted(Retry([&](Connection& c) { return c.Exec(sql, args); }));
}

Result<Rows> Pool::Query(std::string_view sql, std::span<const Value> args) {
  return Counted(Retry([&](Connection& c) { return c.Query(sql, args); }));
}

Result<std::optional<std::vector<Value>>> Pool::QueryRow(std::string_view sql, std::span<const Value> args) {
  return Counted(Retry([&](Connection& c) { return c.QueryRow(sql, args); }));
}

}  // namespace tavro::sql
