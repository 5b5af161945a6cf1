// The connection pool as an operator's scraper sees it: connections in use and idle, callers
// waiting at the open limit, and failed statements, read from "/metrics" over HTTP.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "tavro/admin.h"
#include "tavro/config.h"
#include "tavro/orm/db_alias.h"
#include "tests/db/testdb.h"
#include "tests/support/prometheus_text.h"
#include "tests/unit/http/test_client.h"

namespace {

using tavro::testing::PrometheusText;

// Each test gets a new schema, an admin server on a port the system picks, and an alias "metrics"
// whose pool holds at most one connection.
class MetricsDb : public ::testing::Test {
 protected:
  void SetUp() override {
    TAVRO_REQUIRE_DB();
    // Created here, after the database check, so a skipped test makes no schema.
    schema_.emplace();
    // Resets the global config so settings left by earlier tests do not reach this admin server.
    tavro::BConfig = tavro::Config();
    tavro::BConfig.Listen.AdminAddr = "127.0.0.1:0";
    tavro::BConfig.Listen.AdminPort = 0;
    tavro::zelAdminApp.Run();
    // The port is read only after Run; port 0 in the config asks for any free one.
    port_ = tavro::zelAdminApp.Port();
    ASSERT_GT(port_, 0);
    // At most one connection, so a second caller has to wait.
    ASSERT_FALSE(tavro::orm::RegisterDataBase("metrics", "mysql", schema_->dsn(), 1, 1));
    pool_ = tavro::orm::getDbAlias("metrics")->DB;
  }
  void TearDown() override { tavro::zelAdminApp.Stop(); }

  // A failed request leaves an empty body, so each later Figure fails its check and returns -1.
  PrometheusText Scrape() {
    tavro::http::testing::RawClient c(port_);
    auto r = c.Roundtrip("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(r.has_value() && r->status == 200);
    PrometheusText doc(r ? r->body : "");
    std::string problems;
    for (const auto& p : doc.Problems()) problems += p + "\n";
    EXPECT_TRUE(problems.empty()) << problems;
    return doc;
  }
  double Figure(const PrometheusText& doc, const std::string& name, const std::string& state = "") {
    // Every figure is filtered to this alias; the state label is added only when given.
    std::map<std::string, std::string> labels{{"alias", "metrics"}};
    if (!state.empty()) labels["state"] = state;
    auto v = doc.Value(name, labels);
    EXPECT_TRUE(v.has_value()) << name << " " << state;
    return v.value_or(-1);
  }

  std::optional<tavro::testdb::Schema> schema_;
  std::shared_ptr<tavro::sql::Pool> pool_;
  int port_ = 0;
};

TEST_F(MetricsDb, PoolFiguresFollowUseWaitsAndErrors) {
  // Running one statement first has the pool open its only connection, which then sits idle:
  // in_use 0, idle 1.
  ASSERT_TRUE(pool_->Exec("SELECT 1").ok());
  PrometheusText doc = Scrape();
  EXPECT_EQ(Figure(doc, "tavro_db_connections", "in_use"), 0);
  EXPECT_EQ(Figure(doc, "tavro_db_connections", "idle"), 1);
  // These counters may already hold counts from earlier tests, so the checks below compare against
  // these starting values.
  const double waits = Figure(doc, "tavro_db_connection_waits_total");
  const double errors = Figure(doc, "tavro_db_statement_errors_total");

  // A statement the server refuses counts as an error; a good one does not.
  EXPECT_FALSE(pool_->Exec("SELEC 1").ok());
  EXPECT_FALSE(pool_->Query("SELECT * FROM no_such_table").ok());
  ASSERT_TRUE(pool_->QueryRow("SELECT 1").ok());
  EXPECT_EQ(Figure(Scrape(), "tavro_db_statement_errors_total"), errors + 2);

  // Holding the only connection makes the next caller wait.
  auto held = pool_->Acquire();
  ASSERT_TRUE(held.ok());
  std::future<bool> waiter = std::async(std::launch::async, [this] { return pool_->Exec("SELECT 1").ok(); });
  // Polls up to 500 × 10 ms = 5 s until the async caller is blocked on the held connection.
  for (int i = 0; i < 500 && pool_->Stats().waiting == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  doc = Scrape();
  EXPECT_EQ(Figure(doc, "tavro_db_connections", "in_use"), 1);
  EXPECT_EQ(Figure(doc, "tavro_db_connections", "idle"), 0);
  EXPECT_EQ(Figure(doc, "tavro_db_connections_waiting"), 1);
  EXPECT_EQ(Figure(doc, "tavro_db_connection_waits_total"), waits + 1);

  // Once released, the waiter gets the connection; the wait total stays at waits + 1 because it
  // counts waits, not current waiters.
  held->Release();
  EXPECT_TRUE(waiter.get());
  doc = Scrape();
  EXPECT_EQ(Figure(doc, "tavro_db_connections_waiting"), 0);
  EXPECT_EQ(Figure(doc, "tavro_db_connections", "in_use"), 0);
  EXPECT_EQ(Figure(doc, "tavro_db_connections", "idle"), 1);
  EXPECT_EQ(Figure(doc, "tavro_db_connection_waits_total"), waits + 1);
}

}  // namespace
