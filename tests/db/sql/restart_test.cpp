// A server of its own, restarted and stopped under the pool: the pool survives both.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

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
    Mariadb(dir_, "stop");
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
  std::map<std::string, std::string> env_;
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

}  // namespace
}  // namespace tavro::sql
