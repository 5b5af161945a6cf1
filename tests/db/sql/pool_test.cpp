// Pool limits, waiting at the open limit and replacement of dead connections on a real server.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "tests/db/testdb.h"

namespace tavro::sql {
namespace {

using namespace std::chrono_literals;

class SqlPool : public ::testing::Test {
 protected:
  void SetUp() override {
    TAVRO_REQUIRE_DB();
    schema_.emplace();
    pool_ = schema_->Pool();
  }
  int64_t ConnectionId(Pool& p) {
    auto r = p.QueryRow("SELECT CONNECTION_ID()");
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() && r->has_value() ? (**r)[0].get<int64_t>() : -1;
  }
  std::optional<testdb::Schema> schema_;
  std::shared_ptr<Pool> pool_;
};

TEST_F(SqlPool, IdleLimitSemantics) {
  // Default before any setting: two idle connections are kept.
  {
    std::vector<Conn> held;
    for (int i = 0; i < 4; ++i) held.push_back(pool_->Acquire().value());
    EXPECT_EQ(pool_->Stats().open, 4);
  }
  EXPECT_EQ(pool_->Stats().idle, 2);
  EXPECT_EQ(pool_->Stats().open, 2);

  // Zero (or negative) keeps none: every statement closes its connection afterwards.
  pool_->SetMaxIdleConns(0);
  EXPECT_EQ(pool_->Stats().open, 0);
  int64_t a = ConnectionId(*pool_), b = ConnectionId(*pool_);
  EXPECT_NE(a, b);
  EXPECT_EQ(pool_->Stats().idle, 0);
  pool_->SetMaxIdleConns(-3);
  EXPECT_EQ(pool_->MaxIdleConns(), 0);

  // A positive idle limit reuses the same connection.
  pool_->SetMaxIdleConns(5);
  EXPECT_EQ(ConnectionId(*pool_), ConnectionId(*pool_));

  // An open limit below the idle limit lowers it; an idle limit above the open limit is capped.
  pool_->SetMaxOpenConns(2);
  EXPECT_EQ(pool_->MaxIdleConns(), 2);
  pool_->SetMaxIdleConns(10);
  EXPECT_EQ(pool_->MaxIdleConns(), 2);
  pool_->SetMaxOpenConns(0);  // no cap, idle limit stays where it was
  EXPECT_EQ(pool_->MaxOpenConns(), 0);
  EXPECT_EQ(pool_->MaxIdleConns(), 2);
}

TEST_F(SqlPool, OpenLimitHoldsUnderThreadsAndCallersWait) {
  pool_->SetMaxOpenConns(3);
  pool_->SetMaxIdleConns(3);
  std::atomic<int> max_open{0}, max_waiting{0}, failures{0};
  std::atomic<bool> done{false};
  std::thread monitor([&] {
    while (!done) {
      auto s = pool_->Stats();
      max_open = std::max(max_open.load(), s.open);
      max_waiting = std::max(max_waiting.load(), s.waiting);
      std::this_thread::sleep_for(1ms);
    }
  });
  std::mutex mu;
  std::set<int64_t> ids;
  std::vector<std::thread> workers;
  for (int t = 0; t < 10; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 8; ++i) {
        auto r = pool_->QueryRow("SELECT CONNECTION_ID(), SLEEP(0.005)");
        if (!r.ok()) {
          ++failures;
          continue;
        }
        std::lock_guard lk(mu);
        ids.insert((**r)[0].get<int64_t>());
      }
    });
  }
  for (auto& w : workers) w.join();
  done = true;
  monitor.join();
  EXPECT_EQ(failures, 0);
  EXPECT_LE(max_open, 3);
  EXPECT_GT(max_waiting, 0);
  EXPECT_LE(ids.size(), 3u);  // connections are handed over, never opened beyond the cap
  EXPECT_EQ(pool_->Stats().waiting, 0);
}

TEST_F(SqlPool, WaiterGetsTheConnectionWhenItComesBack) {
  pool_->SetMaxOpenConns(1);
  auto held = pool_->Acquire();
  ASSERT_TRUE(held.ok());
  std::atomic<bool> finished{false};
  std::thread t([&] {
    EXPECT_TRUE(pool_->Exec("DO 1").ok());
    finished = true;
  });
  while (pool_->Stats().waiting == 0) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(finished);
  held->Release();
  t.join();
  EXPECT_TRUE(finished);
  EXPECT_EQ(pool_->Stats().open, 1);
}

// A discarded connection (one whose session may hold an open transaction) is closed, not
// reused, and frees its place for a waiter, who gets a fresh connection without that state.
TEST_F(SqlPool, DiscardedConnectionIsClosedAndItsPlaceFreed) {
  pool_->SetMaxOpenConns(1);
  auto held = pool_->Acquire();
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE((*held)->Exec("START TRANSACTION").ok());
  const auto discarded = (*held)->server_thread_id();
  int64_t next = -1;
  std::thread t([&] { next = ConnectionId(*pool_); });
  while (pool_->Stats().waiting == 0) std::this_thread::sleep_for(1ms);
  held->Discard();
  t.join();
  EXPECT_NE(next, static_cast<int64_t>(discarded));
  EXPECT_EQ(pool_->Stats().open, 1);
  // The server notices the close a moment later.
  int64_t left = -1;
  for (int i = 0; i < 200 && left != 0; ++i) {
    if (i) std::this_thread::sleep_for(10ms);
    auto r = schema_->admin().QueryRow("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ?",
                                       {Value(static_cast<int64_t>(discarded))});
    ASSERT_TRUE(r.ok() && r->has_value()) << r.error().message();
    left = (**r)[0].get<int64_t>();
  }
  EXPECT_EQ(left, 0);
}

TEST_F(SqlPool, WaitAtTheOpenLimitEndsWithAnErrorAfterTheBound) {
  auto pool = schema_->Pool("&timeout=1s");
  pool->SetMaxOpenConns(1);
  auto held = pool->Acquire();
  ASSERT_TRUE(held.ok());
  for (bool acquire : {false, true}) {  // a statement's own wait and an explicit Acquire
    auto start = std::chrono::steady_clock::now();
    Error e = acquire ? pool->Acquire().error() : pool->Exec("DO 1").error();
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), "sql: no free connection within 1000ms (1 open, the limit)");
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(pool->Stats().waiting, 0);  // the timed-out waiter left the queue
  }
  // The held connection still goes to the next caller, and the pool stays usable.
  held->Release();
  EXPECT_TRUE(pool->Exec("DO 1").ok());
  EXPECT_EQ(pool->Stats().open, 1);
}

TEST_F(SqlPool, ServerThatDoesNotAnswerCostsTheReadTimeout) {
  auto pool = schema_->Pool("&readTimeout=1s");
  auto start = std::chrono::steady_clock::now();
  auto r = pool->QueryRow("SELECT SLEEP(6)");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("Error 2013"), std::string::npos) << r.error().message();
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 4s);  // well before the statement would have ended
  // The connection with the unread answer is dropped, never handed out again.
  EXPECT_EQ(pool->Stats().open, 0);
  auto next = pool->QueryRow("SELECT 7");
  ASSERT_TRUE(next.ok()) << next.error().message();
  EXPECT_EQ((**next)[0], Value(int64_t{7}));
}

TEST_F(SqlPool, KilledAndTimedOutConnectionsAreReplacedUnseen) {
  pool_->SetMaxIdleConns(2);
  int64_t victim = ConnectionId(*pool_);  // now idle in the pool
  ASSERT_TRUE(schema_->admin().Exec("KILL ?", {Value(victim)}).ok());
  std::this_thread::sleep_for(50ms);
  auto opened = pool_->Stats().opened_total;
  int64_t next = ConnectionId(*pool_);
  EXPECT_NE(next, victim);
  EXPECT_EQ(pool_->Stats().opened_total, opened + 1);

  // The server closes a connection idle past wait_timeout; the next statement does not notice.
  {
    auto c = pool_->Acquire();
    ASSERT_TRUE((*c)->Exec("SET SESSION wait_timeout = 1").ok());
  }
  std::this_thread::sleep_for(2500ms);
  auto r = pool_->QueryRow("SELECT 42");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ((**r)[0], Value(int64_t{42}));
}

TEST_F(SqlPool, StatementKilledWhileRunningReportsTheErrorOnce) {
  std::atomic<int64_t> id{0};
  std::thread t([&] {
    auto c = pool_->Acquire();
    id = (*c)->server_thread_id();
    auto r = (*c)->QueryRow("SELECT SLEEP(10)");
    // Sent and then lost: the caller sees the client's error and the connection is dropped.
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE((*c)->broken());
    EXPECT_FALSE((*c)->failed_before_sending());
  });
  while (id == 0) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(schema_->admin().Exec("KILL ?", {Value(id.load())}).ok());
  t.join();
  EXPECT_FALSE(pool_->Ping());
}

TEST_F(SqlPool, OpenAndPingFailuresNameTheCause) {
  auto unknown = Pool::Open("postgres", schema_->dsn());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "sql: unknown driver \"postgres\"");

  auto bad_pw = Pool::Open("mysql", "tavro:wrong@tcp(" + testdb::Env("TAVRO_TEST_MYSQL_HOST") + ":" +
                                        testdb::Env("TAVRO_TEST_MYSQL_PORT") + ")/x");
  ASSERT_TRUE(bad_pw.ok());  // opening never connects
  auto e = (*bad_pw)->Ping();
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find("Error 1045 (28000): Access denied for user 'tavro'"), std::string::npos) << e.message();
  EXPECT_EQ((*bad_pw)->Stats().open, 0);
}

}  // namespace
}  // namespace tavro::sql
