// The blog's database environment on the private MariaDB: the alias InitEnv registers, the
// schema check, and the blog process refusing to start on a database it cannot use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "g/g.h"
#include "models/models.h"
#include "tavro/config.h"
#include "tavro/orm/orm.h"
#include "tests/db/testdb.h"
#include "tests/support/temp_dir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using tavro::testdb::Env;

std::string SchemaSql() {
  std::ifstream in(std::string(BLOG_SOURCE_DIR) + "/db/schema.sql");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void ApplySchema(tavro::testdb::Schema& schema) {
  std::istringstream in(SchemaSql());
  std::string line, stmt;
  while (std::getline(in, line)) {
    if (line.rfind("--", 0) == 0) continue;
    if (!line.empty() && line.back() == ';') {
      schema.Run(stmt + line.substr(0, line.size() - 1));
      stmt.clear();
    } else {
      stmt += line + "\n";
    }
  }
}

std::string Conf(const std::string& db, const std::string& port, const std::string& extra = "") {
  return "db_user = " + Env("TAVRO_TEST_MYSQL_USER") + "\ndb_pass = " + Env("TAVRO_TEST_MYSQL_PASSWORD") +
         "\ndb_host = " + Env("TAVRO_TEST_MYSQL_HOST") + "\ndb_port = " + port + "\ndb_name = " + db + "\n" + extra;
}

TEST(InitEnvDb, RegistersTheDefaultAliasAndChecksTheTables) {
  TAVRO_REQUIRE_DB();
  tavro::testdb::Schema schema;
  ApplySchema(schema);
  models::RegisterModels();
  auto inner = tavro::config::NewConfigData(
      "ini", Conf(schema.name(), Env("TAVRO_TEST_MYSQL_PORT"), "db_max_idle_conn = 3\ndb_max_open_conn = x\n"));
  ASSERT_TRUE(inner.ok());
  g::Cfg = *inner;
  tavro::Error err = g::InitEnv();
  ASSERT_FALSE(err) << err.message();

  tavro::orm::alias* a = tavro::orm::findDbAlias("default");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->DriverName, "mysql");
  EXPECT_EQ(a->Driver, tavro::orm::DRMySQL);
  EXPECT_EQ(a->DataSource, Env("TAVRO_TEST_MYSQL_USER") + ":" + Env("TAVRO_TEST_MYSQL_PASSWORD") + "@tcp(" +
                               Env("TAVRO_TEST_MYSQL_HOST") + ":" + Env("TAVRO_TEST_MYSQL_PORT") + ")/" +
                               schema.name() + "?charset=utf8&loc=Asia%2FChongqing");
  EXPECT_EQ(a->MaxIdleConns, 3);
  EXPECT_EQ(a->MaxOpenConns, 0);  // not a number: 0

  // A table gone, or a column missing, is named.
  schema.Run("ALTER TABLE bb_blog DROP COLUMN views");
  EXPECT_THAT(g::CheckSchema("default").message(), HasSubstr("table `bb_blog`: "));
  schema.Run("DROP TABLE bb_catalog");
  EXPECT_THAT(g::CheckSchema("default").message(), HasSubstr("table `bb_catalog`: "));
  EXPECT_THAT(g::CheckSchema("nothing").message(), HasSubstr("no database alias `nothing`"));
}

// A TCP port on the loopback with nothing listening.
std::string ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return std::to_string(ntohs(addr.sin_port));
}

struct Outcome {
  int status = -1;
  std::string stdoutText, stderrText;
};

const std::string kAdministrator = "root_name = writer\nroot_pass = a long pass phrase\n";

// Starts the blog in a working directory holding `conf` as conf/app.conf, without the blog's
// variables in its environment.
Outcome StartBlog(const std::string& conf, const std::string& args = "") {
  tavro::testing::TempDir dir;
  dir.Write("conf/app.conf", "httpport = " + ClosedPort() + "\nenableadmin = false\n" + conf);
  dir.Write("flag", "flag");
  std::string cmd = "cd '" + dir.path().string() + "' && timeout 30 env -u BLOG_ROOT_NAME -u BLOG_ROOT_PASS '" +
                    BLOG_BINARY + "' " + args + " >out.txt 2>err.txt </dev/null";
  int raw = std::system(cmd.c_str());
  Outcome o;
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream err(dir / "err.txt"), out(dir / "out.txt");
  std::stringstream e, s;
  e << err.rdbuf();
  s << out.rdbuf();
  o.stderrText = e.str();
  o.stdoutText = s.str();
  return o;
}

TEST(BlogStartup, RefusesADatabaseItCannotUse) {
  TAVRO_REQUIRE_DB();
  tavro::testdb::Schema schema;  // exists, but without the blog's tables

  struct Case {
    std::string name, conf, says;
  } cases[] = {
      {"no database keys", "appname = blog\n", "the database is not configured: db_user, db_host, db_port, db_name"},
      {"nothing listening", Conf(schema.name(), ClosedPort()), "cannot use the database `" + schema.name() + "`"},
      {"no tables", Conf(schema.name(), Env("TAVRO_TEST_MYSQL_PORT")),
       "the database `" + schema.name() + "` lacks the blog's tables: table `bb_catalog`"},
  };
  for (const auto& c : cases) {
    Outcome o = StartBlog(kAdministrator + c.conf);
    EXPECT_EQ(o.status, 1) << c.name << ": " << o.stderrText;
    EXPECT_THAT(o.stderrText, StartsWith("blog: " + c.says)) << c.name;
    // One line, which ends with how to fix it.
    EXPECT_EQ(std::count(o.stderrText.begin(), o.stderrText.end(), '\n'), 1) << c.name << ": " << o.stderrText;
    EXPECT_THAT(o.stderrText, ::testing::AnyOf(HasSubstr("; set them"), HasSubstr("; start the"),
                                               HasSubstr("; create them with db/schema.sql")))
        << c.name;
    EXPECT_THAT(o.stderrText, ::testing::Not(HasSubstr(Env("TAVRO_TEST_MYSQL_PASSWORD") + "@")));
  }
}

// An empty password would make the login digest a public constant, and an empty name is no
// login at all: the blog refuses to start, on a database it could otherwise use.
TEST(BlogStartup, RefusesAnAdministratorWithoutNameOrPassword) {
  TAVRO_REQUIRE_DB();
  tavro::testdb::Schema schema;
  ApplySchema(schema);
  const std::string db = Conf(schema.name(), Env("TAVRO_TEST_MYSQL_PORT"));

  struct Case {
    std::string name, conf, says;
  } cases[] = {
      // The shipped file's form, started without the variable.
      {"password from an unset variable", "root_name = writer\nroot_pass = ${BLOG_ROOT_PASS}\n", "root_pass missing"},
      {"empty password", "root_name = writer\nroot_pass =\n", "root_pass missing"},
      {"no password key", "root_name = writer\n", "root_pass missing"},
      {"empty name", "root_name =\nroot_pass = a long pass phrase\n", "root_name missing"},
      {"neither", "appname = blog\n", "root_name, root_pass missing"},
  };
  for (const auto& c : cases) {
    Outcome o = StartBlog(db + c.conf);
    EXPECT_EQ(o.status, 1) << c.name << ": " << o.stderrText;
    EXPECT_THAT(o.stderrText, StartsWith("blog: the administrator is not configured: " + c.says)) << c.name;
    EXPECT_THAT(o.stderrText, HasSubstr("start the blog with scripts/run")) << c.name;
    // It stopped before the listeners started.
    EXPECT_THAT(o.stdoutText + o.stderrText, ::testing::Not(HasSubstr("Running on"))) << c.name;
  }
}

// A database made by db/schema.sql, articles and all, gets the program's migrations in place;
// a database user who may only read and write rows cannot apply them, and the blog says what to
// run instead of serving on a schema it does not know.
TEST(BlogStartup, MigratesADatabaseMadeBySchemaSqlOrSaysHow) {
  TAVRO_REQUIRE_DB();
  tavro::testdb::Schema schema;
  ApplySchema(schema);
  schema.Run("INSERT INTO bb_blog_content (content) VALUES ('kept text')");
  schema.Run("INSERT INTO bb_blog (ident, title, catalog_id, blog_content_id, status, created) "
             "VALUES ('kept', 'Kept', 0, LAST_INSERT_ID(), 1, NOW())");
  // Keywords written before tags existed, in the shapes authors type them.
  const std::pair<const char*, const char*> keywords[] = {
      {"spaced", " Go ,web,, GO , .."}, {"chinese", "数据库，中文, 数据库"}, {"none", ""}};
  for (const auto& [ident, words] : keywords) {
    schema.Run("INSERT INTO bb_blog_content (content) VALUES ('x')");
    schema.Run(std::string("INSERT INTO bb_blog (ident, title, keywords, catalog_id, blog_content_id, status, created) "
                           "VALUES ('") + ident + "', 't', '" + words + "', 0, LAST_INSERT_ID(), 1, NOW())");
  }

  // A user of the blog's usual rights.
  const std::string user = "rows_" + std::to_string(::getpid());
  for (const char* host : {"127.0.0.1", "localhost"}) {
    schema.Run("CREATE USER IF NOT EXISTS '" + user + "'@'" + host + "' IDENTIFIED BY 'rows-only'");
    schema.Run("GRANT SELECT, INSERT, UPDATE, DELETE ON `" + schema.name() + "`.* TO '" + user + "'@'" + host + "'");
  }
  std::string rowsOnly = "db_user = " + user + "\ndb_pass = rows-only\ndb_host = " + Env("TAVRO_TEST_MYSQL_HOST") +
                         "\ndb_port = " + Env("TAVRO_TEST_MYSQL_PORT") + "\ndb_name = " + schema.name() + "\n";
  Outcome refused = StartBlog(kAdministrator + rowsOnly);
  EXPECT_EQ(refused.status, 1) << refused.stderrText;
  EXPECT_THAT(refused.stderrText, HasSubstr("needs migration 0001_moved_articles"));
  EXPECT_THAT(refused.stderrText, HasSubstr("scripts/migrate"));
  EXPECT_EQ(std::count(refused.stderrText.begin(), refused.stderrText.end(), '\n'), 1) << refused.stderrText;

  // As a user who may change the tables (scripts/migrate's way), and then again: nothing more.
  Outcome migrated = StartBlog(Conf(schema.name(), Env("TAVRO_TEST_MYSQL_PORT")), "--migrate");
  EXPECT_EQ(migrated.status, 0) << migrated.stderrText;
  EXPECT_THAT(migrated.stdoutText + migrated.stderrText, HasSubstr("applied migration 0001_moved_articles"));
  Outcome again = StartBlog(Conf(schema.name(), Env("TAVRO_TEST_MYSQL_PORT")), "--migrate");
  EXPECT_EQ(again.status, 0) << again.stderrText;
  EXPECT_THAT(again.stdoutText + again.stderrText, ::testing::Not(HasSubstr("applied migration")));

  auto pool = schema.Pool();
  auto row = pool->QueryRow("SELECT COUNT(*), MIN(name) FROM bb_migrations");
  ASSERT_TRUE(row.ok() && *row) << (row.ok() ? "no row" : row.error().message());
  EXPECT_EQ(std::get<std::string>((**row)[1].storage()), "0001_moved_articles");
  EXPECT_TRUE(pool->Exec("SELECT ident, blog_id, moved FROM bb_blog_moved").ok());
  auto kept = pool->QueryRow("SELECT title FROM bb_blog WHERE ident = 'kept'");
  ASSERT_TRUE(kept.ok() && *kept);
  EXPECT_EQ(std::get<std::string>((**kept)[0].storage()), "Kept");
  // Those articles carry their tags, split and trimmed as the blog splits keywords.
  auto tags = pool->Query(
      "SELECT b.ident, t.tag FROM bb_blog_tag t JOIN bb_blog b ON b.id = t.blog_id");
  ASSERT_TRUE(tags.ok()) << tags.error().message();
  std::vector<std::string> got;
  for (size_t i = 0; i < tags->size(); ++i)
    got.push_back(std::get<std::string>((*tags)[i][0].storage()) + ":" + std::get<std::string>((*tags)[i][1].storage()));
  std::sort(got.begin(), got.end());
  EXPECT_THAT(got, ::testing::ElementsAre("chinese:中文", "chinese:数据库", "spaced:Go", "spaced:web"));
  // The article written before the search existed is indexed, by its title and its text.
  auto indexed = pool->QueryRow(
      "SELECT COUNT(*) FROM bb_blog_terms t JOIN bb_blog b ON b.id = t.blog_id "
      "WHERE b.ident = 'kept' AND t.term IN ('kept', 'text')");
  ASSERT_TRUE(indexed.ok() && *indexed);
  EXPECT_EQ(std::get<int64_t>((**indexed)[0].storage()), 2);

  for (const char* host : {"127.0.0.1", "localhost"}) schema.Run("DROP USER IF EXISTS '" + user + "'@'" + host + "'");
}

}  // namespace
