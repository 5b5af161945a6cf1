#pragma once
// Shared helper of the db-labelled tests: the private server's address comes from the
// environment that scripts/mariadb prints; each test gets a schema of its own, dropped after it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "tavro/sql/pool.h"

namespace tavro::testdb {

inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// True when scripts/mariadb's variables are present.
inline bool Available() { return !Env("TAVRO_TEST_MYSQL_PORT").empty(); }

// The blog's connection-string form for a schema of the private server.
inline std::string Dsn(const std::string& db, const std::string& extra = "") {
  return Env("TAVRO_TEST_MYSQL_USER") + ":" + Env("TAVRO_TEST_MYSQL_PASSWORD") + "@tcp(" +
         Env("TAVRO_TEST_MYSQL_HOST") + ":" + Env("TAVRO_TEST_MYSQL_PORT") + ")/" + db +
         "?charset=utf8&loc=Asia%2FChongqing" + extra;
}

// A schema named after the running test, created empty and dropped at the end.
class Schema {
 public:
  Schema() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string raw = std::string(info->test_suite_name()) + "_" + info->name();
    name_ = "t_";
    for (char c : raw) name_ += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    if (name_.size() > 64) name_ = name_.substr(0, 48) + "_" + std::to_string(std::hash<std::string>{}(raw) % 1000000);
    admin_ = std::move(*sql::Pool::Open("mysql", Dsn("")));
    admin_->SetMaxIdleConns(1);
    Drop();
    auto r = admin_->Exec("CREATE DATABASE `" + name_ + "` CHARACTER SET utf8mb4");
    EXPECT_TRUE(r.ok()) << r.error().message();
  }
  ~Schema() { Drop(); }
  const std::string& name() const { return name_; }
  std::string dsn(const std::string& extra = "") const { return Dsn(name_, extra); }
  // A pool on this schema with the blog's connection-string form.
  std::shared_ptr<sql::Pool> Pool(const std::string& extra = "") const {
    auto p = sql::Pool::Open("mysql", dsn(extra));
    EXPECT_TRUE(p.ok()) << p.error().message();
    return *p;
  }
  // Runs statements that must succeed (schema set-up).
  void Run(const std::string& stmt) {
    if (!setup_) setup_ = Pool();
    auto x = setup_->Exec(stmt);
    ASSERT_TRUE(x.ok()) << stmt << ": " << x.error().message();
  }
  sql::Pool& admin() { return *admin_; }

 private:
  void Drop() { (void)admin_->Exec("DROP DATABASE IF EXISTS `" + name_ + "`"); }
  std::string name_;
  std::shared_ptr<sql::Pool> admin_;
  std::shared_ptr<sql::Pool> setup_;
};

}  // namespace tavro::testdb

// Skips the test when no private server is running (plain `ctest` without scripts/test).
#define TAVRO_REQUIRE_DB()                                                         \
  do {                                                                             \
    if (!::tavro::testdb::Available()) GTEST_SKIP() << "no MariaDB: run scripts/test"; \
  } while (0)
