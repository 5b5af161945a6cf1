// The mapper on the private MariaDB: registration, the blog's records written, read, listed and
// deleted, every field kind with NULLs, zero dates, 8-bit overflow, zones, the query log, pool
// limits and dead connections.
#include <date/tz.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "tests/db/testdb.h"
#include "tests/unit/orm/blog_models.h"

namespace dbmodels {
using tavro::orm::Time;
struct Everything {
  int64_t Id = 0;
  bool B = false;
  std::string Vc, Ch, Tx;
  Time Dt{}, D{};
  int8_t I8 = 0;
  int16_t I16 = 0;
  int32_t I32 = 0;
  int64_t I64 = 0;
  uint8_t U8 = 0;
  uint16_t U16 = 0;
  uint32_t U32 = 0;
  uint64_t U64 = 0;
  long long Word = 0;
  float F32 = 0;
  double F64 = 0, Dec = 0;
  std::optional<int64_t> NI;
  std::optional<double> NF;
  std::optional<bool> NB;
  std::optional<std::string> NS;
  static tavro::orm::Tags OrmTags() {
    return {{"Ch", "type(char);size(8)"}, {"Tx", "type(text)"},          {"D", "type(date);null"},
            {"Dt", "null"},               {"Dec", "digits(10);decimals(3)"}, {"NI", "null"},
            {"NF", "null"},               {"NB", "null"},                 {"NS", "null"}};
  }
};
BOOST_DESCRIBE_STRUCT(Everything, (), (Id, B, Vc, Ch, Tx, Dt, D, I8, I16, I32, I64, U8, U16, U32, U64, Word, F32, F64,
                                       Dec, NI, NF, NB, NS))
}  // namespace dbmodels

namespace tavro::orm {
namespace {

using ::testing::HasSubstr;
using sql::Value;

// Returns the same name on every call, built once from the process id, so two test runs against
// one server each get their own database and never drop each other's.
std::string& SchemaName() {
  static std::string name = "t_orm_" + std::to_string(getpid());
  return name;
}

// Opened once with an empty database name in the DSN, so it can create and drop the test database
// and KILL connections without belonging to that database itself; the `*` assumes Open succeeded.
std::shared_ptr<sql::Pool> Admin() {
  static auto admin = *sql::Pool::Open("mysql", testdb::Dsn(""));
  return admin;
}

class OrmDb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testdb::Available()) return;
    // The lambda runs once per process, because registering the "default" alias a second time
    // fails, as RegistrationErrorsAndLimits checks; any error is thrown and ends the suite's
    // setup.
    static bool once = [] {
      (void)Admin()->Exec("DROP DATABASE IF EXISTS `" + SchemaName() + "`");
      auto c = Admin()->Exec("CREATE DATABASE `" + SchemaName() + "` CHARACTER SET utf8mb4");
      if (!c) throw std::runtime_error(c.error().message());
      models::RegisterBlogModels();
      // The "x_" prefix gives the table name x_everything, which the raw queries below use.
      RegisterModelWithPrefix("x_", dbmodels::Everything{});
      // Idle limit 4 and open limit 8 for the shared alias; both figures are checked in
      // RegistrationErrorsAndLimits and relied on by the thread and transaction tests.
      auto e = RegisterDataBase("default", "mysql", testdb::Dsn(SchemaName()), 4, 8);
      if (e) throw std::runtime_error(e.message());
      return true;
    }();
    (void)once;
  }
  static void TearDownTestSuite() {
    if (testdb::Available()) (void)Admin()->Exec("DROP DATABASE IF EXISTS `" + SchemaName() + "`");
  }
  void SetUp() override {
    TAVRO_REQUIRE_DB();
    // The query log stays off unless a test turns it on itself.
    Debug = false;
    // A clean schema for each test: the tables exactly as the models expect them.
    pool_ = *sql::Pool::Open("mysql", testdb::Dsn(SchemaName()));
    // Each model's table is dropped and created again in modelOrders() order, and any failing
    // statement stops the test before it runs.
    for (const auto& table : modelOrders()) {
      ASSERT_TRUE(pool_->Exec("DROP TABLE IF EXISTS `" + table + "`").ok());
      // getDbCreateSQL can give more than one statement for a table, and all of them run in order.
      for (const auto& stmt : getDbCreateSQL(*modelByTable(table))) {
        auto r = pool_->Exec(stmt);
        ASSERT_TRUE(r.ok()) << stmt << ": " << r.error().message();
      }
    }
  }
  void TearDown() override {
    Debug = false;
    // Tests point the log at a local ostringstream that is destroyed when the test ends, so the
    // output goes back to std::cout before that happens.
    DebugLog().SetOutput(&std::cout);
  }
  // Reads the first column of the first row straight from the server, bypassing the mapper, to
  // check how a value is stored; on an error or no row it records a non-fatal failure and returns
  // an empty Value.
  Value Raw(const std::string& query) {
    auto r = pool_->QueryRow(query);
    EXPECT_TRUE(r.ok() && r->has_value()) << query << ": " << r.error().message();
    return r.ok() && r->has_value() ? (**r)[0] : Value();
  }
  std::shared_ptr<sql::Pool> pool_;
};

TEST_F(OrmDb, RegistrationErrorsAndLimits) {
  // Registering "mysql" again with the same type gives no error; only a different type is refused.
  EXPECT_FALSE(RegisterDriver("mysql", DRMySQL));
  EXPECT_EQ(RegisterDriver("mysql", DRPostgres).message(), "driverName `mysql` db driver already registered and is other type");

  std::ostringstream log;
  DebugLog().SetOutput(&log);
  std::string dsn = testdb::Dsn(SchemaName());
  EXPECT_EQ(RegisterDataBase("other", "mariadb", dsn).message(), "driver name `mariadb` have not registered");
  EXPECT_EQ(RegisterDataBase("other", "postgres", dsn).message(), "register db `other`, sql: unknown driver \"postgres\"");
  EXPECT_EQ(RegisterDataBase("other", "mysql", "nonsense").message(),
            "register db Ping `other`, invalid DSN: missing the slash separating the database name");
  std::string badPw = "tavro:nope@tcp(127.0.0.1:" + testdb::Env("TAVRO_TEST_MYSQL_PORT") + ")/x";
  EXPECT_THAT(RegisterDataBase("other", "mysql", badPw).message(),
              HasSubstr("register db Ping `other`, Error 1045 (28000): Access denied for user 'tavro'"));
  EXPECT_EQ(RegisterDataBase("default", "mysql", dsn).message(), "DataBase alias name `default` already registered, cannot reuse");
  // None of the failed registrations left an alias behind.
  EXPECT_EQ(findDbAlias("other"), nullptr);
  EXPECT_THAT(log.str(), HasSubstr(" driver name `mariadb` have not registered\n"));
  EXPECT_THAT(log.str(), HasSubstr(" DataBase alias name `default` already registered, cannot reuse\n"));

  ASSERT_FALSE(RegisterDriver("mariadb", DRMySQL));
  // Only the idle limit is passed here, so the open limit stays 0.
  ASSERT_FALSE(RegisterDataBase("idle_only", "mariadb", dsn, 3));
  alias* a = findDbAlias("idle_only");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->MaxIdleConns, 3);
  EXPECT_EQ(a->MaxOpenConns, 0);
  EXPECT_EQ(a->DB->MaxIdleConns(), 3);
  EXPECT_EQ(a->DataSource, dsn);
  // No zone is named in the DSN, so the alias gets Asia/Chongqing; the date tests below depend on
  // this UTC+8 zone.
  EXPECT_EQ(a->TZ, date::locate_zone("Asia/Chongqing"));
  SetMaxOpenConns("idle_only", 2);  // lowers the idle limit with it
  EXPECT_EQ(a->DB->MaxIdleConns(), 2);
  alias* def = findDbAlias("default");
  EXPECT_EQ(def->MaxIdleConns, 4);
  EXPECT_EQ(def->MaxOpenConns, 8);
}

TEST_F(OrmDb, BlogRecordsRoundTrip) {
  Ormer o = NewOrm();
  models::Catalog notes{0, "notes", "Notes", "all notes", 5, "/n.png"};
  models::Catalog misc{0, "misc", "Misc", "", 9, ""};
  // On fresh tables, Insert returns the new ids 1 and 2 and writes them back into the records.
  ASSERT_EQ(*o.Insert(&notes), 1);
  ASSERT_EQ(*o.Insert(&misc), 2);
  models::BlogContent body{0, "# Hello\n\nworld", "not stored"};
  ASSERT_TRUE(o.Insert(&body).ok());
  models::Blog post;
  post.Ident = "hello";
  post.Title = "Hello";
  post.CatalogId = notes.Id;
  post.BlogContentId = body.Id;
  post.BlogContentLastUpdate = 1700000000;
  post.Type = static_cast<int8_t>(200);  // low eight bits, as the controller hands them over
  post.Status = 1;
  ASSERT_TRUE(o.Insert(&post).ok());
  // Insert filled in Created, which was left empty.
  EXPECT_NE(post.Created, Time{});

  models::Blog read;
  read.Ident = "hello";
  // Content is set before Read so the test can check that Read resets it to null instead of
  // keeping it.
  read.Content = std::make_shared<models::BlogContent>();
  ASSERT_FALSE(o.Read(&read, "Ident"));
  EXPECT_EQ(read.Id, post.Id);
  // 200 stored as int8_t is 200 - 256 = -56, and that is the value read back.
  EXPECT_EQ(read.Type, -56);
  EXPECT_EQ(read.Keywords, "");
  EXPECT_EQ(read.Content, nullptr);
  // Both times are floored to whole seconds, so any sub-second difference between stored and
  // in-memory values is ignored.
  EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(read.Created), std::chrono::floor<std::chrono::seconds>(post.Created));
  EXPECT_EQ(Raw("SELECT keywords IS NULL FROM bb_blog"), Value(int64_t{0}));  // '' rather than NULL
  models::BlogContent readBody;
  readBody.Id = body.Id;
  ASSERT_FALSE(o.Read(&readBody));
  EXPECT_EQ(readBody.Content, "# Hello\n\nworld");
  // The third constructor value was not stored, so it reads back empty.
  EXPECT_EQ(readBody.HTMLContent, "");

  // A read record written back unchanged changes no row; a changed one changes one.
  EXPECT_EQ(*o.Update(&read), 0);
  read.Views = 3;
  // Naming "Views" writes only that column, so the one changed field counts as one affected row.
  EXPECT_EQ(*o.Update(&read, "Views"), 1);
  EXPECT_EQ(Raw("SELECT views FROM bb_blog"), Value(int64_t{3}));

  std::vector<models::Catalog> cats;
  // "-DisplayOrder" sorts in descending order, so misc (9) comes before notes (5).
  EXPECT_EQ(*o.QueryTable("bb_catalog").OrderBy("-DisplayOrder").All(&cats, "Id"), 2);
  ASSERT_EQ(cats.size(), 2u);
  EXPECT_EQ(cats[0].Id, misc.Id);
  std::vector<std::shared_ptr<models::Blog>> published;
  EXPECT_EQ(*o.QueryTable(&post).Filter("CatalogId", notes.Id).Filter("Status", 1).OrderBy("-Created").All(&published), 1);
  EXPECT_EQ(published.at(0)->Title, "Hello");
  EXPECT_EQ(*o.QueryTable("bb_blog").Filter("Status", 0).Count(), 0);
  EXPECT_TRUE(o.QueryTable("bb_blog").Filter("Title__icontains", "hel").Exist());
  EXPECT_FALSE(o.QueryTable("bb_blog").Filter("Title__icontains", "50%").Exist());

  models::Catalog missing;
  missing.Ident = "nope";
  // A Read that finds no row returns ErrNoRows instead of leaving the record unchanged without
  // notice.
  EXPECT_EQ(o.Read(&missing, "Ident"), ErrNoRows);
  // Deleting a missing id affects 0 rows and is not an error.
  EXPECT_EQ(*o.QueryTable("bb_blog").Filter("Id", 999).Delete(), 0);
  EXPECT_EQ(*o.QueryTable("bb_blog").Filter("Id", post.Id).Delete(), 1);
  EXPECT_EQ(*o.QueryTable("bb_blog_content").Filter("Id", body.Id).Delete(), 1);
  EXPECT_EQ(*o.Delete(&notes), 1);
  // Deleting through the record resets its Id to 0.
  EXPECT_EQ(notes.Id, 0);
  EXPECT_EQ(*o.QueryTable("bb_catalog").Count(), 1);
}

TEST_F(OrmDb, EveryFieldKindWithNullsRoundTrips) {
  Ormer o = NewOrm();
  dbmodels::Everything e;
  e.B = true;
  e.Vc = "héllo";
  e.Ch = "abc";
  // This is 70000 bytes, more than the 65535 a plain TEXT column holds, and the whole length must
  // come back.
  e.Tx = std::string(70000, 'z');
  // 2024-02-29 23:00 UTC is 2024-03-01 07:00 in UTC+8, which is the stored text checked below.
  e.Dt = std::chrono::time_point_cast<std::chrono::microseconds>(date::sys_days{date::year{2024} / 2 / 29} + std::chrono::hours{23});
  // 2024-02-29 00:00 UTC minus 8 hours is 2024-02-28 16:00 UTC, which is midnight of the 29th in
  // UTC+8; the date column therefore loses no time of day.
  e.D = std::chrono::time_point_cast<std::chrono::microseconds>(date::sys_days{date::year{2024} / 2 / 29} - std::chrono::hours{8});
  // Each integer field gets the extreme value of its width.
  e.I8 = -128;
  e.I16 = -32768;
  e.I32 = INT32_MIN;
  e.I64 = INT64_MIN;
  e.U8 = 255;
  e.U16 = 65535;
  e.U32 = UINT32_MAX;
  e.U64 = UINT64_MAX;
  e.Word = -7;
  e.F32 = 0.1f;
  e.F64 = 1e300;
  e.Dec = 12.5;
  e.NI = 5;
  e.NB = false;
  // NF and NS stay empty, so they are written as NULL.
  ASSERT_TRUE(o.Insert(&e).ok());

  dbmodels::Everything r;
  r.Id = e.Id;
  ASSERT_FALSE(o.Read(&r));
  EXPECT_TRUE(r.B);
  EXPECT_EQ(r.Vc, "héllo");
  EXPECT_EQ(r.Ch, "abc");
  EXPECT_EQ(r.Tx.size(), 70000u);
  EXPECT_EQ(r.Dt, e.Dt);
  EXPECT_EQ(r.D, e.D);  // midnight of 2024-02-29 in Asia/Chongqing
  EXPECT_EQ(r.I8, -128);
  EXPECT_EQ(r.I16, -32768);
  EXPECT_EQ(r.I32, INT32_MIN);
  EXPECT_EQ(r.I64, INT64_MIN);
  EXPECT_EQ(r.U8, 255);
  EXPECT_EQ(r.U16, 65535);
  EXPECT_EQ(r.U32, UINT32_MAX);
  EXPECT_EQ(r.U64, UINT64_MAX);
  EXPECT_EQ(r.Word, -7);
  // A float is compared with a tolerance; the other numeric fields must match exactly.
  EXPECT_FLOAT_EQ(r.F32, 0.1f);
  EXPECT_EQ(r.F64, 1e300);
  EXPECT_EQ(r.Dec, 12.5);
  EXPECT_EQ(r.NI, std::optional<int64_t>(5));
  EXPECT_FALSE(r.NF.has_value());
  EXPECT_EQ(r.NB, std::optional<bool>(false));
  EXPECT_FALSE(r.NS.has_value());
  // Stored as wall time of the connection's zone (UTC+8).
  EXPECT_EQ(Raw("SELECT dt FROM x_everything"), Value("2024-03-01 07:00:00"));
  EXPECT_EQ(Raw("SELECT d FROM x_everything"), Value("2024-02-29"));
  // The raw f32 column compares equal to the double 0.1, not to 0.1f widened.
  EXPECT_EQ(Raw("SELECT f32 FROM x_everything"), Value(0.1));

  // Zero timestamps go as NULL; NULLs come back empty.
  dbmodels::Everything z;
  // A default-built record has zero timestamps and empty optionals.
  ASSERT_TRUE(o.Insert(&z).ok());
  EXPECT_EQ(Raw("SELECT dt IS NULL AND d IS NULL AND n_i IS NULL FROM x_everything WHERE id = " + std::to_string(z.Id)),
            Value(int64_t{1}));
  dbmodels::Everything rz;
  rz.Id = z.Id;
  // NS is given a value first, to show that reading a NULL clears the field instead of leaving the
  // old value.
  rz.NS = "x";
  ASSERT_FALSE(o.Read(&rz));
  EXPECT_EQ(rz.Dt, Time{});
  EXPECT_FALSE(rz.NS.has_value());
}

TEST_F(OrmDb, ZeroDatesOverflowAndQueryLog) {
  // Zero dates need a permissive session; written raw, they read as the zero timestamp.
  auto conn = pool_->Acquire();
  // The session setting applies only to this connection, so the raw insert must run on the
  // connection that was acquired; an empty sql_mode lets the zero date in.
  ASSERT_TRUE((*conn)->Exec("SET SESSION sql_mode = ''").ok());
  ASSERT_TRUE((*conn)->Exec("INSERT INTO bb_blog (ident, created) VALUES ('z', '0000-00-00 00:00:00')").ok());
  conn->Release();
  Ormer o = NewOrm();
  models::Blog b;
  b.Ident = "z";
  ASSERT_FALSE(o.Read(&b, "Ident"));
  EXPECT_EQ(b.Created, Time{});

  // A wider column than expected can hold 200, which a signed 8-bit field cannot.
  ASSERT_TRUE(pool_->Exec("ALTER TABLE bb_blog MODIFY type INT NOT NULL DEFAULT 0").ok());
  ASSERT_TRUE(pool_->Exec("UPDATE bb_blog SET type = 200").ok());
  // A value the field cannot hold makes Read throw FatalError instead of returning an error;
  // ADD_FAILURE catches the case where no exception is thrown.
  try {
    (void)o.Read(&b, "Ident");
    ADD_FAILURE() << "no fatal error";
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Raw value: `200` convert to `int8` failed, field: models::Blog.Type err: strconv.ParseInt: parsing "
              "\"200\": value out of range");
  }

  std::ostringstream log;
  DebugLog().SetOutput(&log);
  // Debug is turned on before this Ormer is made, and both its statements must show up in the
  // captured log.
  Debug = true;
  Ormer logged = NewOrm();
  models::Blog other;
  other.Ident = "y";
  other.BlogContentId = 1;
  ASSERT_TRUE(logged.Insert(&other).ok());
  // 'z' is the ident inserted raw at the start of this test, so the update breaks the unique key
  // and fails with error 1062.
  other.Ident = "z";  // taken
  auto dup = logged.Update(&other, "Ident");
  ASSERT_FALSE(dup.ok());
  std::string text = log.str();
  EXPECT_THAT(text, ::testing::StartsWith("[ORM]"));
  EXPECT_THAT(text, ::testing::ContainsRegex(":[0-9]{2}  -\\[Queries/default\\] - \\[  OK /     db\\.Exec / +[0-9]+\\.[0-9]ms\\] - \\[INSERT INTO `bb_blog` "));
  // The failed line shows the statement with its placeholders, then its arguments in backticks,
  // then the server's error text.
  EXPECT_THAT(text, ::testing::ContainsRegex("\\[FAIL /     db\\.Exec / +[0-9]+\\.[0-9]ms\\] - \\[UPDATE `bb_blog` SET `ident` = \\? WHERE `id` = \\?\\] - `z`, `[0-9]+` - Error 1062 \\(23000\\): Duplicate entry 'z' for key 'ident'"));
}

// A transaction runs on one pooled connection of its own: others see its rows only after
// Commit, never after Rollback or after the handle goes with it open, and the connection comes
// back to the pool clean, or not at all when the server lost it.
TEST_F(OrmDb, TransactionsOnOneConnection) {
  // Counts rows through pool_, which is never the transaction's connection, so uncommitted rows
  // read as 0.
  auto visible = [&](const std::string& ident) {
    return std::get<int64_t>(Raw("SELECT COUNT(*) FROM bb_catalog WHERE ident = '" + ident + "'").storage());
  };
  // The server's connection id shows which pooled connection the Ormer's statements run on; -1
  // means the query failed.
  auto connectionId = [](Ormer& o) {
    auto row = o.db().QueryRow("SELECT CONNECTION_ID()", {});
    EXPECT_TRUE(row.ok() && row->has_value());
    return row.ok() && row->has_value() ? std::get<int64_t>((**row)[0].storage()) : -1;
  };

  Ormer o = NewOrm();
  // Commit with no transaction open returns ErrTxDone.
  EXPECT_EQ(o.Commit(), ErrTxDone);
  ASSERT_FALSE(o.Begin());
  EXPECT_EQ(o.Begin(), ErrTxHasBegan);
  const int64_t txConnection = connectionId(o);
  models::Catalog a{0, "a", "A", "", 1, ""};
  ASSERT_TRUE(o.Insert(&a).ok());
  models::Catalog read;
  read.Ident = "a";
  EXPECT_FALSE(o.QueryTable("bb_catalog").Filter("Ident", "a").One(&read));  // its own rows, seen inside
  // Later statements in the transaction stay on the same server connection.
  EXPECT_EQ(connectionId(o), txConnection);
  EXPECT_EQ(visible("a"), 0);
  ASSERT_FALSE(o.Commit());
  EXPECT_EQ(visible("a"), 1);
  // Once the commit is done, Rollback has no transaction to end.
  EXPECT_EQ(o.Rollback(), ErrTxDone);

  ASSERT_FALSE(o.Begin());
  models::Catalog b{0, "b", "B", "", 1, ""};
  ASSERT_TRUE(o.Insert(&b).ok());
  ASSERT_FALSE(o.Rollback());
  EXPECT_EQ(visible("b"), 0);

  {
    // This Ormer goes out of scope with its transaction still open.
    Ormer dropped = NewOrm();
    ASSERT_FALSE(dropped.Begin());
    models::Catalog c{0, "c", "C", "", 1, ""};
    ASSERT_TRUE(dropped.QueryTable("bb_catalog").Filter("Ident", "nothing").Delete().ok());
    ASSERT_TRUE(dropped.Insert(&c).ok());
  }
  EXPECT_EQ(visible("c"), 0);
  // Every pooled connection is out of any transaction: a plain write is seen at once elsewhere.
  for (int i = 0; i < 8; ++i) {
    models::Catalog d{0, "d" + std::to_string(i), "D", "", 1, ""};
    ASSERT_TRUE(NewOrm().Insert(&d).ok());
    EXPECT_EQ(visible(d.Ident), 1);
  }

  // The server kills the transaction's connection: its statements and its end fail, nothing of
  // it stays, and the pool serves on without the dead connection.
  ASSERT_FALSE(o.Begin());
  models::Catalog e{0, "e", "E", "", 1, ""};
  ASSERT_TRUE(o.Insert(&e).ok());
  // Kills the transaction's own connection, found through its connection id.
  ASSERT_TRUE(Admin()->Exec("KILL ?", {Value(connectionId(o))}).ok());
  // Gives the server time to finish the kill before the next statement runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int64_t errors = findDbAlias("default")->DB->Stats().statement_errors;
  models::Catalog f{0, "f", "F", "", 1, ""};
  EXPECT_FALSE(o.Insert(&f).ok());
  EXPECT_TRUE(o.Commit());
  EXPECT_EQ(findDbAlias("default")->DB->Stats().statement_errors, errors + 2);  // the monitor's figure
  EXPECT_FALSE(o.InTx());
  EXPECT_EQ(visible("e"), 0);
  EXPECT_EQ(visible("f"), 0);
  // The same record succeeds through a fresh Ormer, so the pool handed out a live connection.
  ASSERT_TRUE(NewOrm().Insert(&f).ok());
  EXPECT_EQ(visible("f"), 1);
}

TEST_F(OrmDb, SharedPoolUnderThreadsAndAfterKilledConnections) {
  // Several threads on the default alias (open limit 8): every read succeeds.
  Ormer o = NewOrm();
  models::Catalog c{0, "c", "C", "", 1, ""};
  ASSERT_TRUE(o.Insert(&c).ok());
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Twelve threads is more than the open limit of 8, so some reads have to wait for a connection;
  // in total there are 240 reads.
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        models::Catalog r;
        r.Id = c.Id;
        // A non-empty error from Read or a wrong ident counts as a failure.
        if (NewOrm().Read(&r) || r.Ident != "c") ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  alias* def = findDbAlias("default");
  EXPECT_LE(def->DB->Stats().open, 8);
  EXPECT_LE(def->DB->Stats().idle, 4);

  // Kill every connection of the pool: the next operations do not notice.
  auto ids = Admin()->Query("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = ?", {Value(SchemaName())});
  ASSERT_TRUE(ids.ok());
  for (size_t i = 0; i < ids->size(); ++i) (void)Admin()->Exec("KILL ?", {(*ids)[i][0]});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  models::Catalog again;
  again.Id = c.Id;
  EXPECT_FALSE(NewOrm().Read(&again));
  EXPECT_EQ(again.Ident, "c");
}

}  // namespace
}  // namespace tavro::orm
