// Round trips of every argument and column form through a real server.
#include <date/tz.h>
#include <gtest/gtest.h>

#include <limits>

#include "tests/db/testdb.h"

namespace tavro::sql {
namespace {

using namespace std::chrono;

// Each test gets a fresh schema named after it and one table v whose value columns all accept
// null, so a row may fill any subset of them. With no server configured, SetUp skips the test.
class SqlValues : public ::testing::Test {
 protected:
  void SetUp() override {
    TAVRO_REQUIRE_DB();
    // The Schema is built only after the skip check, because its constructor connects to the
    // server.
    schema_.emplace();
    schema_->Run(
        "CREATE TABLE v (id BIGINT AUTO_INCREMENT PRIMARY KEY, b BOOL NULL, i8 TINYINT NULL, "
        "u64 BIGINT UNSIGNED NULL, d DOUBLE NULL, f FLOAT NULL, s VARCHAR(255) NULL, t LONGTEXT NULL, "
        "dt DATETIME NULL, dt6 DATETIME(6) NULL, dd DATE NULL, tm TIME NULL, dec_ DECIMAL(10,3) NULL, "
        "bin VARBINARY(16) NULL)");
    pool_ = schema_->Pool();
  }
  std::optional<testdb::Schema> schema_;
  std::shared_ptr<Pool> pool_;
};

TEST_F(SqlValues, ArgumentsAndColumnsRoundTrip) {
  // This is 20:01:02 UTC on 9 March; in the connection's UTC+8 zone that is 04:01:02 on 10 March.
  Time t = time_point_cast<microseconds>(date::sys_days{date::year{2024} / 3 / 9} + hours{20} + minutes{1} + seconds{2});
  std::string big(100000, 'x');  // beyond the first column buffer
  // Four bytes including a zero byte, built with an explicit length so the zero byte is kept;
  // r[12] shows VARBINARY returns them unchanged.
  std::string bytes("a\0b\xff", 4);
  // One argument per placeholder in column order. The date, time and decimal columns get strings,
  // which the server converts.
  std::vector<Value> args = {true, int8_t{-56}, std::numeric_limits<uint64_t>::max(), 0.1, 1.5f, "héllo 世界",
                             big, t, t + microseconds{250}, "2024-02-29", "-838:59:59", "12.5", bytes};
  auto ins = pool_->Exec(
      "INSERT INTO v (b, i8, u64, d, f, s, t, dt, dt6, dd, tm, dec_, bin) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)", args);
  ASSERT_TRUE(ins.ok()) << ins.error().message();
  // The id is 1 because the table is new in this test's own schema.
  EXPECT_EQ(ins->last_insert_id, 1);
  EXPECT_EQ(ins->rows_affected, 1);

  auto rows = pool_->Query("SELECT b, i8, u64, d, f, s, t, dt, dt6, dd, tm, dec_, bin FROM v WHERE id = ?", {Value(1)});
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->columns()[0], "b");
  Row r = (*rows)[0];
  // BOOL and TINYINT both come back widened to int64_t, so the comparison uses that type, not bool
  // or int8_t.
  EXPECT_EQ(r[0], Value(int64_t{1}));
  EXPECT_EQ(r[1], Value(int64_t{-56}));
  EXPECT_EQ(r[2], Value(std::numeric_limits<uint64_t>::max()));
  EXPECT_EQ(r[3], Value(0.1));
  // 1.5 is exact in single precision, so the FLOAT column gives it back unchanged as a double.
  EXPECT_EQ(r[4], Value(1.5));
  EXPECT_EQ(r[5], Value("héllo 世界"));
  EXPECT_EQ(r[6].get<std::string>().size(), big.size());
  // Time arguments are written as wall time of the connection's zone (UTC+8), read back as text.
  EXPECT_EQ(r[7], Value("2024-03-10 04:01:02"));
  // DATETIME(6) keeps the 250 microseconds. The plain DATETIME in r[7] has none to keep because t
  // holds whole seconds.
  EXPECT_EQ(r[8], Value("2024-03-10 04:01:02.000250"));
  EXPECT_EQ(r[9], Value("2024-02-29"));
  EXPECT_EQ(r[10], Value("-838:59:59"));
  // DECIMAL(10,3) pads to three places, so '12.5' comes back as '12.500'.
  EXPECT_EQ(r[11], Value("12.500"));
  EXPECT_EQ(r[12], Value(bytes));
}

TEST_F(SqlValues, NullsZeroDatesAndTheConnectionZone) {
  // A default-constructed Value is a null argument.
  auto ins = pool_->Exec("INSERT INTO v (b, s, dt) VALUES (?, ?, ?)", {Value(), Value(), Value()});
  ASSERT_TRUE(ins.ok()) << ins.error().message();
  auto row = pool_->QueryRow("SELECT b, s, dt FROM v");
  ASSERT_TRUE(row.ok() && row->has_value());
  // Every selected column was written from a null argument.
  for (const Value& v : **row) EXPECT_TRUE(v.is_null());

  // Zero dates need a permissive sql_mode, which is per session: one connection for both.
  auto conn = pool_->Acquire();
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE((*conn)->Exec("SET SESSION sql_mode = ''").ok());
  ASSERT_TRUE((*conn)->Exec("INSERT INTO v (id, dt, dd) VALUES (9, '0000-00-00 00:00:00', '0000-00-00')").ok());
  auto zero = (*conn)->QueryRow("SELECT dt, dd FROM v WHERE id = 9");
  ASSERT_TRUE(zero.ok() && zero->has_value()) << zero.error().message();
  EXPECT_EQ((**zero)[0], Value("0000-00-00 00:00:00"));
  EXPECT_EQ((**zero)[1], Value("0000-00-00"));
  conn->Release();

  // A connection string naming another zone writes the same instant as that zone's wall time.
  auto utc = schema_->Pool();
  // This loc comes after the one the helper already puts in the string; rows 10 and 11 show that
  // the later one takes effect.
  auto other = Pool::Open("mysql", schema_->dsn() + "&loc=UTC");
  ASSERT_TRUE(other.ok()) << other.error().message();
  Time t = time_point_cast<microseconds>(date::sys_days{date::year{2024} / 1 / 1});
  ASSERT_TRUE((*other)->Exec("INSERT INTO v (id, dt) VALUES (10, ?)", {Value(t)}).ok());
  ASSERT_TRUE(pool_->Exec("INSERT INTO v (id, dt) VALUES (11, ?)", {Value(t)}).ok());
  auto both = pool_->Query("SELECT dt FROM v WHERE id IN (10, 11) ORDER BY id");
  ASSERT_TRUE(both.ok());
  // Midnight UTC stays 00:00 through the UTC pool and becomes 08:00 through the default pool's
  // UTC+8 zone.
  EXPECT_EQ((*both)[0][0], Value("2024-01-01 00:00:00"));
  EXPECT_EQ((*both)[1][0], Value("2024-01-01 08:00:00"));
}

TEST_F(SqlValues, WriteCountersAndSingleRowOutcomes) {
  schema_->Run("CREATE TABLE u (id INT AUTO_INCREMENT PRIMARY KEY, k VARCHAR(10) UNIQUE, n INT)");
  auto a = pool_->Exec("INSERT INTO u (k, n) VALUES (?, ?), (?, ?)", {Value("a"), Value(1), Value("b"), Value(1)});
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->last_insert_id, 1);  // the first id of a multi-row insert
  EXPECT_EQ(a->rows_affected, 2);
  // Rows changed, not rows matched: rewriting the same value changes nothing.
  EXPECT_EQ(pool_->Exec("UPDATE u SET n = ? WHERE k = ?", {Value(1), Value("a")})->rows_affected, 0);
  // Both rows hold n = 1, so setting 2 changes both.
  EXPECT_EQ(pool_->Exec("UPDATE u SET n = ?", {Value(2)})->rows_affected, 2);

  auto none = pool_->QueryRow("SELECT id FROM u WHERE k = ?", {Value("zzz")});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());  // "no rows" is an outcome, not an error
  auto first = pool_->QueryRow("SELECT k FROM u ORDER BY id");
  ASSERT_TRUE(first.ok() && first->has_value());
  EXPECT_EQ((**first)[0], Value("a"));

  auto dup = pool_->Exec("INSERT INTO u (k, n) VALUES (?, ?)", {Value("a"), Value(3)});
  ASSERT_FALSE(dup.ok());
  // Server errors read as the error number, the SQL state in brackets, then the server's text.
  EXPECT_EQ(dup.error().message(), "Error 1062 (23000): Duplicate entry 'a' for key 'k'");
  auto bad = pool_->Query("SELEC 1");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("Error 1064 (42000): You have an error in your SQL syntax"), std::string::npos);
  // Two placeholders but one argument: rejected, with both counts in the message.
  auto count = pool_->Exec("UPDATE u SET n = ? WHERE k = ?", {Value(1)});
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error().message(), "sql: expected 2 arguments, got 1");
  // The pool is still usable after each failure.
  EXPECT_TRUE(pool_->Query("SELECT 1").ok());
}

TEST_F(SqlValues, StatementsArePreparedOncePerConnection) {
  auto conn = pool_->Acquire();
  ASSERT_TRUE(conn.ok());
  auto prepared = [&] {
    // Column 1 of SHOW STATUS holds the counter's value as text, hence stoi.
    auto r = (*conn)->QueryRow("SHOW SESSION STATUS LIKE 'Com_stmt_prepare'");
    return std::stoi((**r)[1].get<std::string>());
  };
  // before is read after the SHOW's own prepare, so the difference counts only what the loop adds.
  int before = prepared();
  for (int i = 0; i < 5; ++i) {
    // The text is the same each time with a different argument, so only the first iteration
    // prepares.
    auto r = (*conn)->QueryRow("SELECT CAST(? AS SIGNED) + 1", {Value(i)});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((**r)[0], Value(int64_t{i + 1}));
  }
  // One prepare for the SELECT, one for the SHOW itself the first time it ran.
  EXPECT_EQ(prepared() - before, 1);
  // The two cached statements are the SHOW and the SELECT.
  EXPECT_EQ((*conn)->cached_statements(), 2u);
}

}  // namespace
}  // namespace tavro::sql
