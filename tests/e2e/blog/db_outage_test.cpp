// The blog on a database that goes away and comes back: every page that reads it answers 503
// with Retry-After through the error page (never 404), pages that do not read it go on, the log
// says once that the database is failing and once that it answers again, and the pages come back
// without a restart of the blog.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "tests/e2e/blog/blog_server.h"

namespace e2e {
namespace db_outage_test {  // named: its program compiles several files as one unit

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A MariaDB of this test's own that it may stop: scripts/mariadb in a directory of the build
// (kept between runs, so only the first run initialises it), on one port across restarts.
class StoppableDatabase {
 public:
  StoppableDatabase() {
    auto env = script("start", "");
    if (!env.count("TAVRO_TEST_MYSQL_PORT")) return;
    db_.host = env["TAVRO_TEST_MYSQL_HOST"];
    db_.port = env["TAVRO_TEST_MYSQL_PORT"];
    db_.user = env["TAVRO_TEST_MYSQL_USER"];
    db_.password = env["TAVRO_TEST_MYSQL_PASSWORD"];
    running_ = true;
  }
  ~StoppableDatabase() {
    if (running_) Stop();
  }
  bool ok() const { return !db_.port.empty(); }
  const Database& database() const { return db_; }
  std::string failure() const { return ReadFile(fs::path(E2E_OUTAGE_DB_DIR) / "script.log"); }

  void Stop() {
    script("stop", "");
    running_ = false;
  }
  // Starts it again on the same port; true when it answers.
  bool Start() {
    running_ = script("start", db_.port).count("TAVRO_TEST_MYSQL_PORT") > 0;
    return running_;
  }

 private:
  // Runs scripts/mariadb and returns the variables of its export lines.
  static std::map<std::string, std::string> script(const std::string& command, const std::string& port) {
    fs::create_directories(E2E_OUTAGE_DB_DIR);
    std::string line = "TAVRO_MARIADB_DIR='" + std::string(E2E_OUTAGE_DB_DIR) + "' " +
                       (port.empty() ? "" : "TAVRO_MARIADB_PORT=" + port + " ") + TAVRO_SOURCE_DIR +
                       "/scripts/mariadb " + command + " 2>>'" + E2E_OUTAGE_DB_DIR + "/script.log'";
    std::map<std::string, std::string> env;
    FILE* out = ::popen(line.c_str(), "r");
    if (!out) return env;
    char buf[1024];
    while (std::fgets(buf, sizeof buf, out)) {
      std::string l(buf);
      // export NAME='value'
      auto eq = l.find("='");
      auto end = l.rfind('\'');
      if (l.rfind("export ", 0) != 0 || eq == std::string::npos || end <= eq + 1) continue;
      env[l.substr(7, eq - 7)] = l.substr(eq + 2, end - eq - 2);
    }
    ::pclose(out);
    return env;
  }
  Database db_;
  bool running_ = false;
};

struct Page {
  std::string method, target;
  bool admin;
};

HttpResponse Send(BlogServer& blog, const Page& p) {
  Headers h = p.admin ? BlogServer::Admin() : Headers{};
  if (p.method == "POST") {
    return blog.PostForm(p.target, {{"title", "T"}, {"ident", "t"}, {"catalog_id", "1"}, {"type", "0"}, {"status", "1"},
                                    {"name", "N"}}, h);
  }
  return blog.Get(p.target, h);
}

TEST(DatabaseOutage, PagesAnswer503WithRetryAfterAndTheLogSaysSoOnceEachWay) {
  E2E_REQUIRE_DB();
  StoppableDatabase database;
  ASSERT_TRUE(database.ok()) << database.failure();
  BlogServer blog("", database.database());
  ASSERT_TRUE(blog.ok()) << blog.failure();
  const std::string catalog = std::to_string(blog.AddCatalog("notes", "Notes"));
  const std::string article = std::to_string(blog.AddArticle(std::stoll(catalog), "hello", "Hello", 1, "# Hello"));
  blog.AddArticle(std::stoll(catalog), "draft", "Draft", 0, "draft text");

  const std::vector<Page> reading = {
      {"GET", "/", false},
      {"GET", "/article/hello", false},
      {"GET", "/catalog/notes", false},
      {"GET", "/catalog/notes?limit=1&p=2", false},
      {"GET", "/feed.xml", false},
      {"GET", "/rss.xml", false},
      {"GET", "/catalog/notes/feed.xml", false},
      {"GET", "/sitemap.xml", false},
      {"GET", "/me/article/draft", true},
      {"GET", "/me/article/add", true},
      {"GET", "/me/article/edit?id=" + article, true},
      {"GET", "/me/catalog/edit?id=" + catalog, true},
      {"POST", "/me/article/edit?id=" + article, true},
      {"POST", "/me/article/add", true},
      {"POST", "/me/catalog/edit?catalog_id=" + catalog, true},
      {"GET", "/me/article/del?id=" + article, true},
      {"GET", "/me/catalog/del?id=" + catalog, true},
  };
  const std::vector<Page> notReading = {
      {"GET", "/api/health", false}, {"GET", "/robots.txt", false}, {"GET", "/login", false}, {"GET", "/me", true}};

  // With the database up the reading pages are served; a missing article, and idents no row
  // can hold, are 404 without a word in the log.
  for (const Page& p : reading) {
    if (p.method == "POST" || p.target.find("/del?") != std::string::npos) continue;  // they change things
    EXPECT_EQ(Send(blog, p).status, 200) << p.target;
  }
  for (const char* missing : {"/article/missing", "/article/%F0%9F%98%80", "/article/%FF%FE", "/catalog/%C3",
                              "/catalog/%F0%9F%98%80/feed.xml"}) {
    EXPECT_EQ(blog.Get(missing).status, 404) << missing;
  }
  EXPECT_FALSE(Has(blog.Log(), "database failing")) << blog.Log();

  database.Stop();
  for (int round = 0; round < 3; ++round) {
    for (const Page& p : reading) {
      auto r = Send(blog, p);
      EXPECT_EQ(r.status, 503) << p.method << " " << p.target << "\n" << r.body;
      EXPECT_EQ(r.Header("retry-after"), "30") << p.target;
      EXPECT_EQ(r.Header("content-type"), "text/html; charset=utf-8") << p.target;
      EXPECT_TRUE(Has(r.body, "<title>Service Unavailable</title>")) << p.target;
      EXPECT_TRUE(Has(r.body, "Powered by tavro")) << p.target;
      EXPECT_EQ(r.Header("etag"), "") << p.target;
    }
    for (const Page& p : notReading) EXPECT_EQ(Send(blog, p).status, 200) << p.target;
  }
  std::string log = blog.Log();
  EXPECT_EQ(Occurrences(log, "database failing; pages that read it answer 503 until it answers again: Error "), 1u)
      << log;
  EXPECT_FALSE(Has(log, "database answering again")) << log;

  ASSERT_TRUE(database.Start()) << database.failure();
  int status = 0;
  for (int i = 0; i < 100 && status != 200; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    status = blog.Get("/article/hello").status;
  }
  ASSERT_EQ(status, 200) << blog.Log();
  for (const Page& p : reading) {
    if (p.method == "POST" || p.target.find("/del?") != std::string::npos) continue;
    EXPECT_EQ(Send(blog, p).status, 200) << p.target;
  }
  EXPECT_EQ(blog.Get("/article/missing").status, 404);
  // The recovery is told once reads have worked for a moment after the last failed one.
  for (int i = 0; i < 50 && !Has(blog.Log(), "database answering again"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(blog.Get("/").status, 200);
  }
  log = blog.Log();
  EXPECT_EQ(Occurrences(log, "database failing"), 1u) << log;
  EXPECT_EQ(Occurrences(log, "database answering again after "), 1u) << log;
  EXPECT_LT(log.find("database failing"), log.find("database answering again")) << log;
  // Nothing was written while the database was away, and nothing half.
  EXPECT_EQ(blog.Scalar("SELECT COUNT(*) FROM bb_blog"), 2);
  EXPECT_EQ(blog.Scalar("SELECT COUNT(*) FROM bb_blog_content"), 2);
  EXPECT_EQ(blog.Scalar("SELECT COUNT(*) FROM bb_catalog"), 1);
}

}  // namespace
}  // namespace e2e
