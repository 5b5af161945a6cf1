/*
 * Starts a real blog process for end-to-end tests and gives tests SQL helpers on its database.
 * start() creates a schema named after this process and loads db/schema.sql into it. It then runs
 * the optional beforeStart_ hook, builds a temporary working directory with conf/app.conf, and
 * forks and execs BLOG_BINARY there. Finally it polls until the blog answers. Any failing step
 * sets failure_ and returns with ok_ still false. stop() ends the child, with SIGTERM and then
 * SIGKILL, drops the schema and removes the directory. Scalar, Text, Exec, AddCatalog and
 * AddArticle all use db_, which start() sets only after the schema exists.
 */
#include "tests/e2e/blog/blog_server.h"

#include <fcntl.h>

#include <openssl/evp.h>

namespace e2e {

namespace {

// Reads a count or id whether the driver returned it signed, unsigned or as text. stoll throws on
// text that is not a number, and any other kind, such as null, gives -1.
int64_t ToInt(const tavro::sql::Value& v) {
  if (auto* i = v.get_if<int64_t>()) return *i;
  if (auto* u = v.get_if<uint64_t>()) return static_cast<int64_t>(*u);
  if (auto* s = v.get_if<std::string>()) return std::stoll(*s);
  return -1;
}

}  // namespace

// Lowercase hex of the SHA-384 digest of kRootPass: 48 bytes at two digits each give 96
// characters. buf holds two digits and the terminator.
std::string RootPassDigest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(kRootPass.data(), kRootPass.size(), md, &len, EVP_sha384(), nullptr);
  std::string out;
  char buf[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", md[i]);
    out += buf;
  }
  return out;
}

void BlogServer::start() {
  // A schema of this process's own, with the blog's tables.
  dbName_ = "e2e_" + std::to_string(::getpid());
  auto admin = tavro::sql::Pool::Open("mysql", database_.Dsn(""));
  if (!admin) {
    failure_ = "database: " + admin.error().message();
    return;
  }
  admin_ = *admin;
  (void)admin_->Exec("DROP DATABASE IF EXISTS `" + dbName_ + "`");
  if (auto r = admin_->Exec("CREATE DATABASE `" + dbName_ + "` CHARACTER SET utf8"); !r) {
    failure_ = "create database: " + r.error().message();
    return;
  }
  auto pool = tavro::sql::Pool::Open("mysql", database_.Dsn(dbName_));
  if (!pool) {
    failure_ = "database: " + pool.error().message();
    return;
  }
  db_ = *pool;
  std::string schema = ReadFile(fs::path(TAVRO_SOURCE_DIR) / "db/schema.sql");
  std::size_t pos = 0;
  // Splits the file on ';' and removes whole lines that start with '--'. A '--' later in a line is
  // kept.
  while (pos < schema.size()) {
    std::size_t end = schema.find(';', pos);
    if (end == std::string::npos) end = schema.size();
    std::string stmt = schema.substr(pos, end - pos);
    pos = end + 1;
    // Statements without anything but comments and blanks are skipped.
    std::string code;
    std::istringstream lines(stmt);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("--", 0) != 0) code += line + "\n";
    if (code.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    // The first failing statement stops start with ok_ false.
    if (auto r = db_->Exec(code); !r) {
      failure_ = "schema: " + r.error().message();
      return;
    }
  }
  // Runs once the tables exist but before the working directory or process, so anything it writes
  // is in place when the blog starts.
  if (beforeStart_) beforeStart_(*this);

  // The working directory the blog expects.
  char tmpl[] = "/tmp/blog-e2e-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    failure_ = "mkdtemp failed";
    return;
  }
  workdir_ = tmpl;
  fs::create_directories(workdir_ / "conf");
  fs::create_directories(workdir_ / "static/uploads");
  // The server's own temporary directory, so tests can see what it leaves behind.
  fs::create_directories(workdir_ / "tmp");
  // views is linked from the source tree, not copied.
  fs::create_directory_symlink(fs::path(TAVRO_SOURCE_DIR) / "views", workdir_ / "views");
  WriteFile(workdir_ / "flag", "e2e notice\n");
  port_ = FreePort();
  // extraConf_ is appended after every fixed key.
  WriteFile(workdir_ / "conf/app.conf",
            "appname = blog\n"
            "httpaddr = 127.0.0.1\n"
            "httpport = " + std::to_string(port_) + "\n"
            "runmode = dev\n"
            "enableadmin = false\n"
            "db_user = " + database_.user + "\n"
            "db_pass = " + database_.password + "\n"
            "db_host = " + database_.host + "\n"
            "db_port = " + database_.port + "\n"
            "db_name = " + dbName_ + "\n"
            "db_max_idle_conn = 4\n"
            "db_max_open_conn = 8\n"
            "root_name = " + kRootName + "\n"
            "root_email = admin@example.invalid\n"
            "root_pass = " + kRootPass + "\n"
            "blog_title = E2E Blog\n"
            "blog_resume = end to end\n"
            "blog_logo = /static/logo.png\n" + extraConf_);

  pid_ = ::fork();
  // Everything up to execl runs in the child. _exit skips the parent's exit handlers; 126 means
  // chdir failed and 127 that exec failed.
  if (pid_ == 0) {
    if (::chdir(workdir_.c_str()) != 0) ::_exit(126);
    // Standard output and error of the child both go to blog.log in the working directory.
    int log = ::open("blog.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::unsetenv("TAVRO_MODE");
    ::unsetenv("TAVRO_RUNMODE");
    ::setenv("TMPDIR", (workdir_ / "tmp").c_str(), 1);
    ::execl(BLOG_BINARY, BLOG_BINARY, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (!waitReady()) {
    failure_ = "the blog did not come up; its output:\n" + Log();
    return;
  }
  ok_ = true;
}

bool BlogServer::waitReady() {
  // Polls every 50 ms for up to 30 s. A child that has already exited ends the wait at once, with
  // pid_ cleared so stop sends it no signal.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    try {
      // ready_, when set, replaces the default probe of /api/health. A thrown error, as when
      // nothing listens yet, counts as not ready.
      if (ready_ ? ready_(port_) : Get("/api/health").status == 200) return true;
    } catch (const std::exception&) {
      // not listening yet
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void BlogServer::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Up to 100 polls 20 ms apart, about 2 s, after SIGTERM. A child still running then is killed
    // and reaped with a blocking wait.
    for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  // admin_ is unset when start failed before connecting, and then nothing is dropped.
  if (admin_) (void)admin_->Exec("DROP DATABASE IF EXISTS `" + dbName_ + "`");
  std::error_code ec;
  // The error_code overload reports removal errors in ec instead of throwing them.
  if (!workdir_.empty()) fs::remove_all(workdir_, ec);
}

int64_t BlogServer::Scalar(const std::string& sql) {
  auto row = db_->QueryRow(sql);
  EXPECT_TRUE(row.ok()) << sql << ": " << row.error().message();
  // Returns -1 both on a failed query, which is also recorded as a test failure, and on no row.
  if (!row.ok() || !*row) return -1;
  return ToInt((**row)[0]);
}

std::string BlogServer::Text(const std::string& sql) {
  auto row = db_->QueryRow(sql);
  EXPECT_TRUE(row.ok()) << sql << ": " << row.error().message();
  // Returns empty on an error, on no row, or when the first column is not a string, such as null.
  if (!row.ok() || !*row) return {};
  auto* s = (**row)[0].get_if<std::string>();
  return s ? *s : std::string();
}

void BlogServer::Exec(const std::string& sql) {
  auto r = db_->Exec(sql);
  // An ASSERT in a void helper ends only this call; the calling test goes on, marked as failed.
  ASSERT_TRUE(r.ok()) << sql << ": " << r.error().message();
}

int64_t BlogServer::AddCatalog(const std::string& ident, const std::string& name, int64_t displayOrder) {
  // resume is derived from the name, and img_url is left empty.
  auto r = db_->Exec("INSERT INTO bb_catalog (ident, name, resume, display_order, img_url) VALUES (?, ?, ?, ?, ?)",
                     {ident, name, "about " + name, displayOrder, ""});
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? r->last_insert_id : 0;
}

int64_t BlogServer::AddArticle(int64_t catalogId, const std::string& ident, const std::string& title, int status,
                               const std::string& markdown, int age) {
  // The body row goes first because the article row stores its id.
  auto body = db_->Exec("INSERT INTO bb_blog_content (content) VALUES (?)", {markdown});
  EXPECT_TRUE(body.ok()) << body.error().message();
  if (!body.ok()) return 0;
  // created is set age seconds before now, so an age of 60 makes the article a minute old; views
  // start at 0.
  auto r = db_->Exec(
      "INSERT INTO bb_blog (ident, title, keywords, catalog_id, blog_content_id, blog_content_last_update, type, "
      "status, views, created) VALUES (?, ?, '', ?, ?, 0, 0, ?, 0, NOW() - INTERVAL ? SECOND)",
      {ident, title, catalogId, body->last_insert_id, status, age});
  EXPECT_TRUE(r.ok()) << r.error().message();
  // Returns 0 when either insert failed.
  return r.ok() ? r->last_insert_id : 0;
}

}  // namespace e2e
