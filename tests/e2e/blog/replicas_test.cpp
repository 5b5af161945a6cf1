// Replica settings that cannot serve: a port where nothing listens and a server that replicates
// from nothing. The blog starts, says once per replica why it is skipped and once that reads go
// to the primary, and serves every public page from the primary. A malformed list stops the start.
#include <gtest/gtest.h>

#include <thread>

#include "tests/e2e/blog/blog_server.h"

namespace e2e {
namespace replicas_test {  // named: its program compiles several files as one unit

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(BlogReplicas, UnusableReplicasAreLoggedOnceAndThePrimaryServes) {
  E2E_REQUIRE_DB();
  const std::string nothing = "127.0.0.1:" + std::to_string(FreePort());
  // The test server itself: it answers, but is no replica.
  const std::string notReplica = Env("TAVRO_TEST_MYSQL_HOST") + ":" + Env("TAVRO_TEST_MYSQL_PORT");
  BlogServer blog("db_replicas = " + nothing + ", " + notReplica + "\n");
  ASSERT_TRUE(blog.ok()) << blog.failure();
  const int64_t notes = blog.AddCatalog("notes", "Notes");
  blog.AddArticle(notes, "hello", "Hello there", 1, "# Hello");

  // Long enough for several checks of each replica.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  int rounds = 0;
  while (std::chrono::steady_clock::now() < until) {
    for (auto [page, shows] : {std::pair{"/", "Notes"}, {"/article/hello", "Hello there"},
                               {"/catalog/notes", "Hello there"}, {"/feed.xml", "Hello there"},
                               {"/sitemap.xml", "/article/hello"}}) {
      auto r = blog.Get(page);
      ASSERT_EQ(r.status, 200) << page << "\n" << blog.Log();
      EXPECT_NE(r.body.find(shows), std::string::npos) << page;
    }
    ++rounds;
  }
  ASSERT_GT(rounds, 2);
  const std::string log = blog.Log();
  EXPECT_EQ(Occurrences(log, "replica " + nothing + " is skipped: does not answer"), 1u) << log;
  EXPECT_EQ(Occurrences(log, "replica " + notReplica + " is skipped: is not a replica"), 1u) << log;
  EXPECT_EQ(Occurrences(log, "no usable replica: every read goes to the primary"), 1u) << log;
  EXPECT_EQ(Occurrences(log, "is skipped"), 2u) << log;
  EXPECT_EQ(blog.Scalar("SELECT views FROM bb_blog WHERE ident = 'hello'"), rounds) << "the view counter is written";
}

TEST(BlogReplicas, AUserThatMayNotSeeTheReplicationStateIsSkippedNamingThePrivilege) {
  E2E_REQUIRE_DB();
  Database server;
  auto admin = tavro::sql::Pool::Open("mysql", server.Dsn(""));
  ASSERT_TRUE(admin.ok()) << admin.error().message();
  for (const char* sql : {"DROP USER IF EXISTS 'e2e_reader'@'127.0.0.1'",
                          "CREATE USER 'e2e_reader'@'127.0.0.1' IDENTIFIED BY 'reader-pass'",
                          "GRANT SELECT ON *.* TO 'e2e_reader'@'127.0.0.1'"}) {
    auto r = (*admin)->Exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error().message();
  }
  const std::string replica = server.host + ":" + server.port;
  {
    BlogServer blog("db_replicas = " + replica + "\ndb_replica_user = e2e_reader\ndb_replica_pass = reader-pass\n");
    ASSERT_TRUE(blog.ok()) << blog.failure();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(blog.Get("/").status, 200);
    const std::string log = blog.Log();
    EXPECT_EQ(Occurrences(log, "replica " + replica + " is skipped: its user may not read the replication state "
                                   "(grant it SLAVE MONITOR on MariaDB 10.5.9 and later"),
              1u)
        << log;
    EXPECT_NE(log.find("Error 1227"), std::string::npos) << log;
  }
  (void)(*admin)->Exec("DROP USER IF EXISTS 'e2e_reader'@'127.0.0.1'");
}

TEST(BlogReplicas, AMalformedListStopsTheStartNamingTheEntry) {
  E2E_REQUIRE_DB();
  BlogServer blog("db_replicas = 127.0.0.1:3306, db2:99999\n");
  EXPECT_FALSE(blog.ok());
  EXPECT_NE(blog.failure().find("db_replicas: `db2:99999` has no port from 1 to 65535"), std::string::npos)
      << blog.failure();
}

}  // namespace replicas_test
}  // namespace e2e
