// A server of its own, restarted and stopped under the pool: the pool survives both.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <signal.h>
#include <thread>

#include "tavro/sql/pool.h"

namespace tavro::sql {
namespace {

// Runs scripts/mariadb for the scratch directory and returns its export lines as a map.
std::map<std::string, std::string> Mariadb(const std::string& dir, const std::string& cmd) {
  std::string line = "TAVRO_MARIADB_DIR='" + dir + "' " TAVRO_SOURCE_DIR "/scripts/mariadb " + cmd + " 2>/dev/null";
  std::map<std::string, std::string> env;
  FILE* f = popen(line.c_str(), "r");
  if (!f) return env;
  char buf[1024];
  while (fgets(buf, sizeof buf, f)) {
    std::string s(buf);
    auto eq = s.find('=');
    if (s.rfind("export ", 0) != 0 || eq == std::string::npos) continue;
    std::string value = s.substr(eq + 1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\'')) value.pop_back();
    if (!value.empty() && value.front() == '\'') value.erase(0, 1);
    env[s.substr(7, eq - 7)] = value;
  }
  int rc = pclose(f);
  if (rc != 0) env["ERROR"] = std::to_string(rc);
  return env;
}

class SqlRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TAVRO_TEST_MYSQL_PORT")) GTEST_SKIP() << "no MariaDB: run scripts/test";
    char tmpl[] = "/tmp/tavro-restart-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    env_ = Mariadb(dir_, "start");
    ASSERT_EQ(env_.count("ERROR"), 0u);
    ASSERT_FALSE(env_["TAVRO_TEST_MYSQL_DSN"].empty());
  }
  void TearDown() override {
    if (dir_.empty()) return;
    if (frozen_) kill(frozen_, SIGCONT);
    Mariadb(dir_, "stop");
    std::filesystem::remove_all(dir_);
  }
  // Stops the server process without closing anything: connections stay open and unanswered.
  void Freeze() {
    std::ifstream in(dir_ + "/mariadbd.pid");
    in >> frozen_;
    ASSERT_GT(frozen_, 0);
    ASSERT_EQ(kill(frozen_, SIGSTOP), 0);
  }
  void Thaw() {
    ASSERT_EQ(kill(frozen_, SIGCONT), 0);
    frozen_ = 0;
  }
  std::string dir_;
  std::map<std::string, std::string> env_;
  pid_t frozen_ = 0;
};

TEST_F(SqlRestart, PoolRecoversFromRestartAndOutage) {
  auto pool = std::move(*Pool::Open("mysql", env_["TAVRO_TEST_MYSQL_DSN"] + "&timeout=3s"));
  pool->SetMaxIdleConns(3);
  {
    std::vector<Conn> held;  // three idle connections that the restart will kill
    for (int i = 0; i < 3; ++i) held.push_back(pool->Acquire().value());
  }
  ASSERT_EQ(pool->Stats().idle, 3);

  ASSERT_EQ(Mariadb(dir_, "restart").count("ERROR"), 0u);
  auto r = pool->QueryRow("SELECT 1");
  ASSERT_TRUE(r.ok()) << r.error().message();  // no stale-socket error reaches the caller
  EXPECT_EQ((**r)[0], Value(int64_t{1}));
  EXPECT_TRUE(pool->Exec("CREATE TABLE IF NOT EXISTS tavro_test.t (i INT)").ok());

  // Server down: statements fail with the client's text, quickly, and nothing crashes.
  ASSERT_EQ(Mariadb(dir_, "stop").count("ERROR"), 0u);
  auto down = pool->Exec("INSERT INTO tavro_test.t VALUES (1)");
  ASSERT_FALSE(down.ok());
  EXPECT_NE(down.error().message().find("Can't connect"), std::string::npos) << down.error().message();
  EXPECT_TRUE(pool->Ping());

  // Back on the same port: the pool recovers by itself.
  ASSERT_EQ(Mariadb(dir_, "start").count("ERROR"), 0u);
  EXPECT_FALSE(pool->Ping());
  auto n = pool->Exec("INSERT INTO tavro_test.t VALUES (1)");
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(n->rows_affected, 1);
}

TEST_F(SqlRestart, ServerThatStopsAnsweringCostsBoundedTime) {
  using namespace std::chrono_literals;
  auto pool = std::move(*Pool::Open("mysql", env_["TAVRO_TEST_MYSQL_DSN"] + "&timeout=1s&readTimeout=1s&writeTimeout=1s"));
  pool->SetMaxIdleConns(2);
  ASSERT_FALSE(pool->Ping());  // one idle connection, open before the server hangs
  Freeze();
  auto timed = [](auto&& f) {
    auto start = std::chrono::steady_clock::now();
    bool ok = f();
    return std::pair{ok, std::chrono::steady_clock::now() - start};
  };
  // On the open connection (the statement goes out, no answer comes), then on a new one (the
  // server takes the connection in the kernel but never greets).
  auto [idle_ok, idle_took] = timed([&] { return pool->QueryRow("SELECT 1").ok(); });
  EXPECT_FALSE(idle_ok);
  EXPECT_LT(idle_took, 5s);
  auto [fresh_ok, fresh_took] = timed([&] { return pool->Exec("DO 1").ok(); });
  EXPECT_FALSE(fresh_ok);
  EXPECT_LT(fresh_took, 5s);
  EXPECT_EQ(pool->Stats().open, 0);

  Thaw();
  auto r = pool->QueryRow("SELECT 2");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ((**r)[0], Value(int64_t{2}));
}

}  // namespace
}  // namespace tavro::sql
