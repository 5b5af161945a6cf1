#pragma once
// A private schema built from db/schema.sql and the migrations with the "default" alias on it, and a capture of the
// mapper's statement log, for the store tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "g/migrations.h"
#include "models/models.h"
#include "tavro/orm/orm.h"
#include "tests/db/testdb.h"

namespace storetest {

// The statements of db/schema.sql (comments dropped, split at the ";" that ends a line).
inline std::vector<std::string> SchemaStatements() {
  std::ifstream in(std::string(BLOG_SOURCE_DIR) + "/db/schema.sql");
  EXPECT_TRUE(in.good()) << "db/schema.sql not found";
  std::vector<std::string> out;
  std::string line, stmt;
  while (std::getline(in, line)) {
    if (line.rfind("--", 0) == 0 || line.find_first_not_of(" \t\r") == std::string::npos) continue;
    stmt += line + "\n";
    if (line.back() == ';') {
      stmt.pop_back();
      stmt.pop_back();
      out.push_back(stmt);
      stmt.clear();
    }
  }
  return out;
}

// One statement as the log shows it.
struct Stmt {
  std::string op;   // "db.Query", "db.QueryRow", "db.Exec"
  std::string sql;  // the statement text exactly
  std::string args; // "`1`, `5`" or ""
  bool ok = true;
  bool prefix = false;  // an expectation of a statement that begins with sql (its length varies)
  bool operator==(const Stmt& o) const {
    if (op != o.op) return false;
    if (prefix) return o.sql.rfind(sql, 0) == 0;
    if (o.prefix) return sql.rfind(o.sql, 0) == 0;
    return sql == o.sql;
  }
};
inline std::ostream& operator<<(std::ostream& os, const Stmt& s) {
  return os << s.op << " [" << s.sql << "]" << (s.args.empty() ? "" : " - " + s.args);
}

// Switches the statement log on and collects its lines until destroyed.
class StatementLog {
 public:
  StatementLog() {
    tavro::orm::DebugLog().SetOutput(&out_);
    tavro::orm::Debug = true;
  }
  ~StatementLog() {
    tavro::orm::Debug = false;
    tavro::orm::DebugLog().SetOutput(&std::cout);
  }
  // The statements logged so far; clears the capture.
  std::vector<Stmt> Take() {
    static const std::regex line(
        R"(-\[Queries/default\] - \[(  OK|FAIL) / +(\S+) / +[0-9.]+ms\] - \[(.*?)\](?: - (.*))?$)");
    std::vector<Stmt> out;
    std::istringstream in(out_.str());
    std::string l;
    while (std::getline(in, l)) {
      std::smatch m;
      if (!std::regex_search(l, m, line)) continue;
      out.push_back({m[2], m[3], m[4], m[1] == "  OK"});
    }
    out_.str("");
    return out;
  }

 private:
  std::ostringstream out_;
};

// The texts of the statements the stores send.
inline const std::string kReadCatalog =
    "SELECT `id`, `ident`, `name`, `resume`, `display_order`, `img_url` FROM `bb_catalog` WHERE ";
inline const std::string kReadBlog =
    "SELECT `id`, `ident`, `title`, `keywords`, `catalog_id`, `blog_content_id`, `blog_content_last_update`, "
    "`type`, `status`, `views`, `created` FROM `bb_blog` WHERE ";
inline const std::string kReadBody = "SELECT `id`, `content` FROM `bb_blog_content` WHERE `id` = ? ";
// The body read of an edit that brings a text: it holds the row until the edit ends.
inline const std::string kLockBody = kReadBody + "FOR UPDATE";
// The search index of an article, written and removed with it: its terms go, its new terms are
// inserted (one statement for a short article) and it is marked indexed.
inline const std::string kRemoveTerms = "DELETE FROM bb_blog_terms WHERE blog_id = ?";
inline const std::string kInsertTerms = "INSERT INTO bb_blog_terms (term, weight, blog_id) VALUES (?, ?, ?)";
inline const std::string kMarkIndexed =
    "INSERT INTO bb_blog_search (blog_id, format) VALUES (?, ?) ON DUPLICATE KEY UPDATE format = VALUES(format)";
inline const std::string kRemoveMark = "DELETE FROM bb_blog_search WHERE blog_id = ?";
inline Stmt Row(std::string sql) { return {"db.QueryRow", std::move(sql), "", true}; }
inline Stmt Begin() { return {"db.Begin", "START TRANSACTION", "", true}; }
inline Stmt Commit() { return {"tx.Commit", "COMMIT", "", true}; }
inline Stmt Rollback() { return {"tx.Rollback", "ROLLBACK", "", true}; }
inline Stmt Query(std::string sql) { return {"db.Query", std::move(sql), "", true}; }
inline Stmt Exec(std::string sql) { return {"db.Exec", std::move(sql), "", true}; }
inline Stmt InsertTerms() { return {"db.Exec", kInsertTerms, "", true, true}; }

// One schema per test binary (the alias registry is process-wide); tables emptied per test.
class StoreTest : public ::testing::Test {
 protected:
  static std::string SchemaName() { return "t_stores_" + std::to_string(getpid()); }
  static std::shared_ptr<tavro::sql::Pool> Admin() {
    static auto admin = *tavro::sql::Pool::Open("mysql", tavro::testdb::Dsn(""));
    return admin;
  }
  static void SetUpTestSuite() {
    if (!tavro::testdb::Available()) return;
    static bool once = [] {
      (void)Admin()->Exec("DROP DATABASE IF EXISTS `" + SchemaName() + "`");
      auto c = Admin()->Exec("CREATE DATABASE `" + SchemaName() + "` CHARACTER SET utf8mb4");
      if (!c) throw std::runtime_error(c.error().message());
      auto pool = *tavro::sql::Pool::Open("mysql", tavro::testdb::Dsn(SchemaName()));
      for (const auto& stmt : SchemaStatements())
        if (auto r = pool->Exec(stmt); !r) throw std::runtime_error(stmt + ": " + r.error().message());
      // The tables the blog adds to the three (search, tags, moved addresses), as a start would.
      if (auto e = g::migrations::ApplyPending(*pool, [](const std::string&) {})) throw std::runtime_error(e.message());
      // Dropped when the process ends: each suite of the binary works on this one schema.
      std::atexit([] { (void)Admin()->Exec("DROP DATABASE IF EXISTS `" + SchemaName() + "`"); });
      models::RegisterModels();
      if (auto e = tavro::orm::RegisterDataBase("default", "mysql", tavro::testdb::Dsn(SchemaName()), 2, 4))
        throw std::runtime_error(e.message());
      return true;
    }();
    (void)once;
  }
  void SetUp() override {
    TAVRO_REQUIRE_DB();
    tavro::orm::Debug = false;
    pool_ = *tavro::sql::Pool::Open("mysql", tavro::testdb::Dsn(SchemaName()));
    for (const char* t : {"bb_catalog", "bb_blog", "bb_blog_content", "bb_blog_search", "bb_blog_terms", "bb_blog_tag",
                          "bb_blog_moved"})
      ASSERT_TRUE(pool_->Exec(std::string("TRUNCATE TABLE `") + t + "`").ok());
  }
  int64_t Count(const std::string& query) {
    auto r = pool_->QueryRow(query);
    EXPECT_TRUE(r.ok() && r->has_value()) << query;
    if (!r.ok() || !r->has_value()) return -1;
    const auto& v = (**r)[0];
    if (auto i = v.get_if<int64_t>()) return *i;
    if (auto s = std::get_if<std::string>(&v.storage())) return std::stoll(*s);
    return -1;
  }
  std::shared_ptr<tavro::sql::Pool> pool_;
};

}  // namespace storetest
