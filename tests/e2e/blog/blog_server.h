#pragma once
// The real blog binary for end-to-end tests: a scratch database on the private MariaDB with the
// blog's schema, a scratch working directory (configuration, flag, views, an empty static
// tree), and the process itself on a free loopback port, stopped and cleaned up afterwards.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <vector>
#include <sstream>
#include <functional>
#include <string>
#include <thread>

#include "tavro/sql/pool.h"
#include "tests/support/free_port.h"
#include "tests/e2e/blog/http_client.h"

namespace e2e {

namespace fs = std::filesystem;

inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

using test_ports::FreePort;

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// The administrator of every test server.
inline const std::string kRootName = "admin";
inline const std::string kRootPass = "e2e-secret-pass";
// SHA-384 of kRootPass in lower-case hex (the "bb_password" cookie value).
std::string RootPassDigest();

// Where the blog's database lives: by default the private server of scripts/mariadb.
struct Database {
  std::string host = Env("TAVRO_TEST_MYSQL_HOST");
  std::string port = Env("TAVRO_TEST_MYSQL_PORT");
  std::string user = Env("TAVRO_TEST_MYSQL_USER");
  std::string password = Env("TAVRO_TEST_MYSQL_PASSWORD");
  // The blog's connection-string form for a schema of this server.
  std::string Dsn(const std::string& db) const {
    return user + ":" + password + "@tcp(" + host + ":" + port + ")/" + db + "?charset=utf8&loc=Asia%2FChongqing";
  }
};

class BlogServer {
 public:
  // Starts everything; check ok() (ASSERT) before use. Lines of `extraConf` are appended to the
  // configuration, so its keys replace the defaults written before them. `beforeStart` runs on
  // the database made by db/schema.sql before the blog first starts on it (to seed rows).
  explicit BlogServer(std::string extraConf = {}, Database database = {},
                      std::function<void(BlogServer&)> beforeStart = {})
      : extraConf_(std::move(extraConf)), database_(std::move(database)), beforeStart_(std::move(beforeStart)) {
    start();
  }
  // The same for a blog that does not speak HTTP on its port (FastCGI): `ready` tells, given the
  // port, when it has come up.
  BlogServer(std::string extraConf, std::function<bool(int port)> ready)
      : extraConf_(std::move(extraConf)), ready_(std::move(ready)) {
    start();
  }
  ~BlogServer() { stop(); }
  BlogServer(const BlogServer&) = delete;
  BlogServer& operator=(const BlogServer&) = delete;

  bool ok() const { return ok_; }
  const std::string& failure() const { return failure_; }
  int port() const { return port_; }
  // The blog's process id while it runs.
  pid_t pid() const { return pid_; }
  const fs::path& workdir() const { return workdir_; }
  tavro::sql::Pool& db() { return *db_; }

  HttpResponse Get(const std::string& target, const Headers& headers = {}) {
    return Request(port_, "GET", target, headers);
  }
  HttpResponse PostForm(const std::string& target, const std::vector<std::pair<std::string, std::string>>& fields,
                        Headers headers = {}) {
    headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return Request(port_, "POST", target, headers, FormEncode(fields));
  }
  HttpResponse PostMultipart(const std::string& target, const Multipart& form, Headers headers = {}) {
    headers.emplace_back("Content-Type", form.ContentType());
    return Request(port_, "POST", target, headers, form.Finish());
  }
  // The Cookie header of the logged-in administrator.
  static Headers Admin(Headers more = {}) {
    more.emplace_back("Cookie", "bb_name=" + kRootName + "; bb_password=" + RootPassDigest());
    return more;
  }

  // One integer from a query ("SELECT COUNT(*) ..."); -1 when there is no row.
  int64_t Scalar(const std::string& sql);
  // One text from a query; "" when there is no row or it is NULL.
  std::string Text(const std::string& sql);
  void Exec(const std::string& sql);
  // Seeds a catalog; returns its id.
  int64_t AddCatalog(const std::string& ident, const std::string& name, int64_t displayOrder = 0);
  // Seeds an article with its body, created `age` seconds before now; returns its id.
  int64_t AddArticle(int64_t catalogId, const std::string& ident, const std::string& title, int status,
                     const std::string& markdown, int age = 0);

  // The server's output so far, for failure messages.
  std::string Log() const { return ReadFile(workdir_ / "blog.log"); }

 private:
  void start();
  void stop();
  bool waitReady();

  std::string extraConf_;
  std::function<bool(int port)> ready_;
  Database database_;
  std::function<void(BlogServer&)> beforeStart_;
  bool ok_ = false;
  std::string failure_;
  int port_ = 0;
  pid_t pid_ = -1;
  fs::path workdir_;
  std::string dbName_;
  std::shared_ptr<tavro::sql::Pool> admin_;
  std::shared_ptr<tavro::sql::Pool> db_;
};

}  // namespace e2e

// Skips the test when no private server is running (plain `ctest` without scripts/test).
#define E2E_REQUIRE_DB()                                                         \
  do {                                                                           \
    if (::e2e::Env("TAVRO_TEST_MYSQL_PORT").empty()) GTEST_SKIP() << "no MariaDB: run scripts/test"; \
  } while (0)
