// Schema migrations on the private MariaDB: applied in order and once, a failing one taken back,
// and the blog's own files, applied by the program to a database made by db/schema.sql.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "g/migrations.h"
#include "tests/db/testdb.h"

namespace migrations_db_test {  // named: its program compiles several files as one unit

using ::testing::HasSubstr;
using g::migrations::Migration;
using g::migrations::Parse;

// Builds a Migration from inline text for tests that need a well-formed one. A parse error is
// reported as a failed expectation carrying the parser's message.
Migration Make(std::string_view name, std::string_view text) {
  auto m = Parse(name, text);
  EXPECT_TRUE(m.ok()) << m.error().message();
  return *m;
}

// Reads the first column of a one-row query as an integer, taking either an int64 value or a
// numeric string parsed with stoll. A failed query, no row, or any other value type gives -1,
// which no expected count of zero or more can match.
int64_t Count(tavro::sql::Pool& pool, const std::string& sql) {
  auto row = pool.QueryRow(sql);
  if (!row.ok() || !*row) return -1;
  const auto& v = (**row)[0];
  if (const auto* i = v.get_if<int64_t>()) return *i;
  if (const auto* s = v.get_if<std::string>()) return std::stoll(*s);
  return -1;
}

// Looks only in the connected database (DATABASE()) and is true only for exactly one match. A
// failing query yields -1 from Count, so the answer is false.
bool TableExists(tavro::sql::Pool& pool, const std::string& table) {
  return Count(pool, "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = '" +
                         table + "'") == 1;
}

TEST(MigrationFiles, ParseSplitsStatementsAndTheUndoPart) {
  // Example: "0007_two_tables" gives version 7. The first comment line is dropped, the indent of "
  // x int" is trimmed, and the lines of one statement are joined by "\n" without the final ';'.
  // Whatever follows "-- undo" becomes the undo list, in file order.
  auto m = Parse("0007_two_tables",
                 "-- what it is for\nCREATE TABLE a (\n  x int\n);\n\nCREATE TABLE b (y int);\n-- undo\n"
                 "DROP TABLE IF EXISTS b;\nDROP TABLE IF EXISTS a;\n");
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->version, 7);
  EXPECT_EQ(m->apply, (std::vector<std::string>{"CREATE TABLE a (\nx int\n)", "CREATE TABLE b (y int)"}));
  EXPECT_EQ(m->undo, (std::vector<std::string>{"DROP TABLE IF EXISTS b", "DROP TABLE IF EXISTS a"}));

  // Each text must be refused with a message containing `says`. The cases are: a name not led by
  // digits and '_' ("0002-moved" has a dash), a last statement without ';' before or after an undo
  // part, a file of comments only, and a second undo marker.
  struct Bad {
    const char* name;
    const char* text;
    const char* says;
  } bad[] = {
      {"moved", "CREATE TABLE a (x int);", "the name must be a number"},
      {"0002-moved", "CREATE TABLE a (x int);", "the name must be a number"},
      {"0003_x", "CREATE TABLE a (x int)", "lacks its ';'"},
      {"0004_x", "CREATE TABLE a (x int)\n-- undo\nDROP TABLE a;", "lacks its ';'"},
      {"0005_x", "-- only words\n", "no statements"},
      {"0006_x", "SELECT 1;\n-- undo\n-- undo\n", "two '-- undo' lines"},
  };
  for (const auto& b : bad) {
    auto r = Parse(b.name, b.text);
    // ASSERT stops at the first bad text that parses, so later cases are not read against an error
    // that is absent.
    ASSERT_FALSE(r.ok()) << b.name;
    EXPECT_THAT(r.error().message(), HasSubstr(b.says)) << b.name;
  }
}

// Strictly increasing versions also rule out two files sharing one. The first name is the
// migration the startup tests expect the blog to report.
TEST(MigrationFiles, TheProgramsOwnAreWellFormedAndInOrder) {
  const auto& all = g::migrations::All();
  ASSERT_FALSE(all.empty());
  for (size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].version, all[i].version);
  EXPECT_EQ(all.front().name, "0001_moved_articles");
}

TEST(MigrationsDb, ApplyInOrderOnceAndAreRecorded) {
  TAVRO_REQUIRE_DB();
  tavro::testdb::Schema schema;
  auto pool = schema.Pool();
  // Applied to an empty schema, the first migration makes the table the second one writes into, so
  // list order matters.
  const std::vector<Migration> list = {
      Make("0001_notes", "CREATE TABLE notes (id int PRIMARY KEY);\n-- undo\nDROP TABLE IF EXISTS notes;\n"),
      Make("0002_first_note", "INSERT INTO notes (id) VALUES (1);\n"),
  };
  std::vector<std::string> said;
  auto progress = [&](const std::string& s) { said.push_back(s); };
  // ApplyPending returns an Error that is false on success. The progress callback receives one
  // "applied migration <name>" line per migration actually run.
  ASSERT_FALSE(g::migrations::ApplyPending(*pool, list, progress));
  EXPECT_EQ(said, (std::vector<std::string>{"applied migration 0001_notes", "applied migration 0002_first_note"}));
  EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM notes"), 1);
  EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM bb_migrations WHERE version IN (1, 2)"), 2);

  // A second start applies nothing again.
  said.clear();
  // Versions already recorded in bb_migrations are skipped, so the second run neither reports
  // anything nor inserts the note again.
  ASSERT_FALSE(g::migrations::ApplyPending(*pool, list, progress));
  EXPECT_TRUE(said.empty());
  EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM notes"), 1);
}

TEST(MigrationsDb, AFailingMigrationLeavesTheDatabaseAsItWas) {
  TAVRO_REQUIRE_DB();
  tavro::testdb::Schema schema;
  auto pool = schema.Pool();
  const Migration good = Make("0001_notes", "CREATE TABLE notes (id int PRIMARY KEY);\n");
  // The CREATE succeeds before the ALTER fails. The checks below show that tags is gone again
  // afterwards and only version 1 is recorded.
  const Migration broken = Make("0002_tags",
                                "CREATE TABLE tags (name varchar(20) PRIMARY KEY);\n"
                                "ALTER TABLE no_such_table ADD COLUMN x int;\n"
                                "-- undo\nDROP TABLE IF EXISTS tags;\n");
  // A null progress callback is accepted.
  tavro::Error err = g::migrations::ApplyPending(*pool, {good, broken}, nullptr);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.message(), HasSubstr("migration 0002_tags failed and was taken back"));
  EXPECT_THAT(err.message(), HasSubstr("no_such_table"));
  EXPECT_TRUE(TableExists(*pool, "notes"));
  EXPECT_FALSE(TableExists(*pool, "tags"));
  EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM bb_migrations"), 1);

  // Mended, it applies on the next start.
  const Migration mended = Make("0002_tags", "CREATE TABLE tags (name varchar(20) PRIMARY KEY);\n");
  // Version 2 was never recorded, so the mended file under the same name runs on this call.
  ASSERT_FALSE(g::migrations::ApplyPending(*pool, {good, mended}, nullptr));
  EXPECT_TRUE(TableExists(*pool, "tags"));
  EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM bb_migrations"), 2);
}

}  // namespace migrations_db_test
