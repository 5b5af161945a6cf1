// A statement that fails after the server has started sending its result must not hand the pool
// a connection with that result still unread: the next statement on it would fail with "Commands
// out of sync". The failure is provoked where the client binds the result columns, by standing
// in for that one client call (everything else is the real client and server).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "tests/db/testdb.h"

namespace {
std::atomic<bool> failNextResultBinding{false};
}  // namespace

// The client's own function, called through unless a failure was asked for. The types are the
// client's (a statement handle, an array of bindings, a one-byte flag), spelled without its header.
extern "C" char mysql_stmt_bind_result(void* stmt, void* bind) {
  using Real = char (*)(void*, void*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "mysql_stmt_bind_result"));
  if (failNextResultBinding.exchange(false)) return 1;
  return real(stmt, bind);
}

namespace tavro::sql {
namespace {

TEST(SqlResultFailure, ConnectionWithAnUnreadResultIsNotReused) {
  TAVRO_REQUIRE_DB();
  testdb::Schema schema;
  schema.Run("CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(20))");
  schema.Run("INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  const std::string query = "SELECT id, name FROM t ORDER BY id";
  const std::string other = "SELECT COUNT(*) FROM t";  // the next caller's statement

  struct Case {
    const char* name;
    std::function<Error(Pool&)> run;  // the statement; its error, if any
  } cases[] = {
      {"Query", [&](Pool& p) { return p.Query(query).error(); }},
      {"QueryRow", [&](Pool& p) { return p.QueryRow(query).error(); }},
      {"Exec", [&](Pool& p) { return p.Exec(query).error(); }},
  };
  for (const auto& c : cases) {
    std::shared_ptr<Pool> pool = schema.Pool();
    pool->SetMaxOpenConns(1);  // one connection: the next statement gets the same one if it is kept
    pool->SetMaxIdleConns(1);
    // Both statements prepared and cached on the one connection.
    ASSERT_FALSE(c.run(*pool)) << c.name;
    ASSERT_TRUE(pool->QueryRow(other).ok()) << c.name;

    failNextResultBinding = true;
    EXPECT_TRUE(c.run(*pool)) << c.name << ": the injected failure must reach the caller";
    EXPECT_FALSE(failNextResultBinding) << c.name << ": the result was never bound";

    auto count = pool->QueryRow(other);
    ASSERT_TRUE(count.ok()) << c.name << ": " << count.error().message();
    ASSERT_TRUE(count->has_value()) << c.name;
    EXPECT_EQ((**count)[0].get<int64_t>(), 3) << c.name;
    Error again = c.run(*pool);
    EXPECT_FALSE(again) << c.name << ": " << again.message();
  }
}

}  // namespace
}  // namespace tavro::sql
