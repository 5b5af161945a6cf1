// Registration failures that are decided before any server is reached: each names the alias in
// the form of the step that failed, is logged, and leaves no alias behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "tavro/orm/db_alias.h"
#include "tavro/orm/log.h"

namespace tavro::orm {
namespace {

TEST(RegisterDataBase, FailuresBeforeConnecting) {
  struct Case {
    const char* driver;
    const char* dsn;
    const char* message;
  } cases[] = {
      {"postgres", "u:p@tcp(h:1)/db", "register db `broken`, sql: unknown driver \"postgres\""},
      {"nodriver", "nonsense", "register db `broken`, sql: unknown driver \"nodriver\""},
      {"mariadb", "u:p@tcp(h:1)/db", "driver name `mariadb` have not registered"},
      // A malformed connection string fails the check that the server answers.
      {"mysql", "nonsense", "register db Ping `broken`, invalid DSN: missing the slash separating the database name"},
      {"mysql", "u:p@tcp(h:1/db", "register db Ping `broken`, invalid DSN: network address not terminated (missing closing brace)"},
      {"mysql", "u:p@tcp(h:1)/db?autocommit=1", "register db Ping `broken`, invalid DSN: unknown parameter `autocommit`"},
  };
  std::ostringstream log;
  DebugLog().SetOutput(&log);
  for (const auto& c : cases) {
    EXPECT_EQ(RegisterDataBase("broken", c.driver, c.dsn).message(), c.message) << c.driver << " " << c.dsn;
    EXPECT_THAT(log.str(), ::testing::EndsWith(std::string(" ") + c.message + "\n")) << c.dsn;
    EXPECT_EQ(findDbAlias("broken"), nullptr) << c.dsn;
  }
  DebugLog().SetOutput(&std::cout);
}

}  // namespace
}  // namespace tavro::orm
