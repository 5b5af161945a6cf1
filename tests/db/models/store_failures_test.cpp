// The stores when the database fails them: each statement of an article write made to fail in
// turn leaves the article's tables and its search index row exactly as they were, a save that loses a race to its ident leaves
// nothing behind, and lookups tell a missing row from a failed read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "models/blog/blog.h"
#include "models/catalog/catalog.h"
#include "models/db_health.h"
#include "models/feed/feed.h"
#include "tests/db/models/store_fixture.h"

namespace storetest {
namespace store_failures_test {  // named: its program compiles several files as one unit

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
namespace blog = models::blog;

const std::string kReadBlogByIdent = kReadBlog + "`ident` = ? ";
const std::string kInsertBody = "INSERT INTO `bb_blog_content` (`content`) VALUES (?)";
const std::string kInsertBlog =
    "INSERT INTO `bb_blog` (`ident`, `title`, `keywords`, `catalog_id`, `blog_content_id`, "
    "`blog_content_last_update`, `type`, `status`, `views`, `created`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
const std::string kUpdateBody = "UPDATE `bb_blog_content` SET `content` = ? WHERE `id` = ?";
const std::string kUpdateBlog =
    "UPDATE `bb_blog` SET `ident` = ?, `title` = ?, `keywords` = ?, `catalog_id` = ?, `blog_content_id` = ?, "
    "`blog_content_last_update` = ?, `type` = ?, `status` = ?, `views` = ?, `created` = ? WHERE `id` = ?";
const std::string kSelectBlogKeys = "SELECT T0.`id` FROM `bb_blog` T0 WHERE T0.`id` = ? ";
const std::string kDeleteBlog = "DELETE FROM `bb_blog` WHERE `id` IN (?)";
const std::string kSelectBodyKeys = "SELECT T0.`id` FROM `bb_blog_content` T0 WHERE T0.`id` = ? ";
const std::string kDeleteBody = "DELETE FROM `bb_blog_content` WHERE `id` IN (?)";
const std::string kForgetTags = "DELETE FROM bb_blog_tag WHERE blog_id = ?";
const std::string kAddTag = "INSERT INTO bb_blog_tag (tag, blog_id) VALUES (?, ?) ON DUPLICATE KEY UPDATE tag = tag";

// A way to make one statement fail: set up before the write, taken down after it.
struct Injection {
  std::string name;
  std::string setUp;
  std::string tearDown;
  std::string error;  // a piece of the database's error text
};

// Writes of `op` ("INSERT", "UPDATE", "DELETE") to the table are refused by the server.
Injection Refuse(const std::string& table, const std::string& op) {
  std::string trigger = "refuse_" + table + "_" + op;
  return {op + " " + table,
          "CREATE TRIGGER " + trigger + " BEFORE " + op + " ON " + table +
              " FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'injected failure'",
          "DROP TRIGGER " + trigger, "injected failure"};
}

// Every statement on the table fails (reads included): it is renamed away.
Injection Gone(const std::string& table) {
  return {"no " + table, "RENAME TABLE " + table + " TO " + table + "_away",
          "RENAME TABLE " + table + "_away TO " + table, "doesn't exist"};
}

class StoreFailures : public StoreTest {
 protected:
  // Every row of the article tables, every column, as text.
  std::string Snapshot() {
    std::string out;
    for (const char* q : {"SELECT * FROM bb_blog ORDER BY id", "SELECT * FROM bb_blog_content ORDER BY id",
                          "SELECT * FROM bb_blog_search ORDER BY blog_id",
                          "SELECT * FROM bb_blog_terms ORDER BY term, weight, blog_id",
                          "SELECT * FROM bb_blog_tag ORDER BY blog_id, tag"}) {
      auto rows = pool_->Query(q);
      EXPECT_TRUE(rows.ok()) << q << ": " << rows.error().message();
      if (!rows.ok()) continue;
      for (size_t i = 0; i < rows->size(); ++i) {
        for (const auto& v : (*rows)[i]) out += tavro::orm::LogArgText(v) + "|";
        out += "\n";
      }
      out += "--\n";
    }
    return out;
  }
  models::Blog Seed(const std::string& ident, const std::string& text) {
    models::Blog b;
    b.Ident = ident;
    b.Title = "Title " + ident;
    b.CatalogId = 2;
    b.Status = 1;
    b.Keywords = "alpha, beta";
    auto id = blog::Save(b, text);
    EXPECT_TRUE(id.ok()) << id.error().message();
    return b;
  }
  void Run(const std::string& stmt) { ASSERT_TRUE(pool_->Exec(stmt).ok()) << stmt; }
};

// The statements a write sends up to its failure, and which of them the log marks FAIL (reads of
// one row never are: their outcome shows only in the result).
struct WriteCase {
  Injection injection;
  std::function<tavro::Error()> write;
  std::vector<Stmt> sent;
  int failed;  // index into sent of the FAIL line, -1 for none
};

TEST_F(StoreFailures, EachStatementOfAnArticleWriteFailingLeavesBothTablesAsTheyWere) {
  models::Blog post = Seed("post", "stored text");
  Seed("other", "other text");

  auto save = [] {
    models::Blog b;
    b.Ident = "fresh";
    b.Title = "Fresh";
    b.Keywords = "one, two";
    auto saved = blog::Save(b, "fresh text");
    if (!saved.ok()) {  // the record does not claim rows that were not stored
      EXPECT_EQ(b.Id, 0);
      EXPECT_EQ(b.BlogContentId, 0);
    }
    return saved.error();
  };
  const models::Blog stored = *blog::OneById(post.Id);
  auto update = [&](std::string text) {
    return [&, text] {
      models::Blog b = stored;
      b.Title = "Changed";
      b.Views = 99;
      const int64_t last = b.BlogContentLastUpdate;
      tavro::Error err = blog::Update(b, text);
      if (err) {
        EXPECT_EQ(b.BlogContentLastUpdate, last);
      }
      return err;
    };
  };
  // The author's edit: its tags follow the keywords.
  auto edit = [&](std::string text) {
    return [&, text] {
      models::Blog b = stored;
      b.Keywords = "gamma";
      return blog::Update(b, text, stored.Ident);
    };
  };
  auto del = [&] {
    models::Blog b = post;
    return blog::Del(b);
  };
  auto addView = [&] {
    models::Blog b = stored;
    b.Views = 99;
    return blog::AddView(b);
  };

  const std::vector<WriteCase> cases = {
      {Gone("bb_blog"), save, {Row(kReadBlogByIdent)}, -1},
      {Refuse("bb_blog_content", "INSERT"), save, {Row(kReadBlogByIdent), Begin(), Exec(kInsertBody), Rollback()}, 2},
      {Refuse("bb_blog", "INSERT"),
       save,
       {Row(kReadBlogByIdent), Begin(), Exec(kInsertBody), Exec(kInsertBlog), Rollback()},
       3},
      {Refuse("bb_blog_terms", "INSERT"),
       save,
       {Row(kReadBlogByIdent), Begin(), Exec(kInsertBody), Exec(kInsertBlog), Exec(kRemoveTerms), InsertTerms(),
        Rollback()},
       5},
      {Refuse("bb_blog_tag", "INSERT"),
       save,
       {Row(kReadBlogByIdent), Begin(), Exec(kInsertBody), Exec(kInsertBlog), Exec(kRemoveTerms), InsertTerms(),
        Exec(kMarkIndexed), Exec(kAddTag), Rollback()},
       7},
      {Gone("bb_blog_content"), update("changed text"), {Begin(), Row(kLockBody), Rollback()}, -1},
      {Refuse("bb_blog_content", "UPDATE"),
       update("changed text"),
       {Begin(), Row(kLockBody), Exec(kUpdateBody), Rollback()},
       2},
      {Refuse("bb_blog", "UPDATE"),
       update("changed text"),
       {Begin(), Row(kLockBody), Exec(kUpdateBody), Exec(kUpdateBlog), Rollback()},
       3},
      {Refuse("bb_blog_terms", "DELETE"),
       update("changed text"),
       {Begin(), Row(kLockBody), Exec(kUpdateBody), Exec(kUpdateBlog), Exec(kRemoveTerms), Rollback()},
       4},
      {Refuse("bb_blog_search", "INSERT"),
       update(""),
       {Begin(), Row(kLockBody), Exec(kUpdateBlog), Exec(kRemoveTerms), InsertTerms(), Exec(kMarkIndexed), Rollback()},
       5},
      {Refuse("bb_blog_tag", "DELETE"),
       edit("changed text"),
       {Begin(), Row(kLockBody), Exec(kUpdateBody), Exec(kUpdateBlog), Exec(kRemoveTerms), InsertTerms(),
        Exec(kMarkIndexed), Exec(kForgetTags), Rollback()},
       7},
      {Refuse("bb_blog_tag", "INSERT"),
       edit(""),
       {Begin(), Row(kLockBody), Exec(kUpdateBlog), Exec(kRemoveTerms), InsertTerms(), Exec(kMarkIndexed),
        Exec(kForgetTags), Exec(kAddTag), Rollback()},
       7},
      {Gone("bb_blog_content"), addView, {Row(kReadBody)}, -1},
      {Refuse("bb_blog", "UPDATE"), addView, {Row(kReadBody), Exec(kUpdateBlog)}, 1},
      {Gone("bb_blog"), del, {Begin(), Query(kSelectBlogKeys), Rollback()}, 1},
      {Refuse("bb_blog", "DELETE"), del, {Begin(), Query(kSelectBlogKeys), Exec(kDeleteBlog), Rollback()}, 2},
      {Gone("bb_blog_content"),
       del,
       {Begin(), Query(kSelectBlogKeys), Exec(kDeleteBlog), Query(kSelectBodyKeys), Rollback()},
       3},
      {Refuse("bb_blog_content", "DELETE"),
       del,
       {Begin(), Query(kSelectBlogKeys), Exec(kDeleteBlog), Query(kSelectBodyKeys), Exec(kDeleteBody), Rollback()},
       4},
      {Refuse("bb_blog_search", "DELETE"),
       del,
       {Begin(), Query(kSelectBlogKeys), Exec(kDeleteBlog), Query(kSelectBodyKeys), Exec(kDeleteBody),
        Exec(kRemoveTerms), Exec(kRemoveMark), Rollback()},
       6},
      {Refuse("bb_blog_tag", "DELETE"),
       del,
       {Begin(), Query(kSelectBlogKeys), Exec(kDeleteBlog), Query(kSelectBodyKeys), Exec(kDeleteBody),
        Exec(kRemoveTerms), Exec(kRemoveMark), Exec(kForgetTags), Rollback()},
       7},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.injection.name + ", statement " + std::to_string(c.sent.size()));
    const std::string before = Snapshot();
    Run(c.injection.setUp);
    tavro::Error err;
    std::vector<Stmt> sent;
    {
      StatementLog log;
      err = c.write();
      sent = log.Take();
    }
    Run(c.injection.tearDown);
    EXPECT_THAT(err.message(), HasSubstr(c.injection.error));
    EXPECT_THAT(sent, ElementsAreArray(c.sent));
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].ok, static_cast<int>(i) != c.failed) << sent[i];
    EXPECT_EQ(Snapshot(), before);
  }

  // With nothing in the way, the same writes go through.
  EXPECT_FALSE(update("changed text")());
  EXPECT_EQ(blog::ReadBlogContent(*blog::OneById(post.Id))->Content, "changed text");
  EXPECT_FALSE(edit("")());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM bb_blog_tag WHERE tag = 'gamma'"), 1);
  EXPECT_FALSE(save());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM bb_blog_tag"), 1 + 2 + 2) << "gamma, other's two, fresh's two";
  EXPECT_FALSE(del());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM bb_blog"), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM bb_blog_content"), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM bb_blog_tag"), 4) << "the deleted article's tag went with it";
  EXPECT_EQ(Count("SELECT COUNT(*) FROM bb_blog_search"), 2);
  EXPECT_EQ(Count("SELECT COUNT(DISTINCT blog_id) FROM bb_blog_terms"), 2);
}

// Another writer holds the ident in an open transaction: this save's check cannot see it, its
// header insert waits for that writer and then meets the unique key. The loser leaves no body.
TEST_F(StoreFailures, ASaveThatLosesTheRaceToItsIdentLeavesNothing) {
  auto conn = pool_->Acquire();
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE((*conn)->Exec("START TRANSACTION").ok());
  ASSERT_TRUE((*conn)->Exec("INSERT INTO bb_blog_content (content) VALUES ('theirs')").ok());
  ASSERT_TRUE((*conn)
                  ->Exec("INSERT INTO bb_blog (ident, title, blog_content_id, created) "
                         "VALUES ('race', 'Theirs', LAST_INSERT_ID(), NOW())")
                  .ok());

  tavro::Result<int64_t> mine = int64_t{0};
  std::thread saver([&] {
    models::Blog b;
    b.Ident = "race";
    b.Title = "Mine";
    mine = blog::Save(b, "mine");
  });
  // Until the save's header insert waits on the other writer's ident (or 10 s have passed).
  const std::string waiting =
      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND INFO LIKE 'INSERT INTO `bb_blog` %'";
  for (int i = 0; i < 1000 && Count(waiting) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Count(waiting), 1);
  ASSERT_TRUE((*conn)->Exec("COMMIT").ok());
  saver.join();

  ASSERT_FALSE(mine.ok());
  EXPECT_EQ(mine.error().message(), "blog english identity exists");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM bb_blog"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM bb_blog_content"), 1);
  EXPECT_EQ(blog::ReadBlogContent(*blog::OneByIdent("race"))->Content, "theirs");
}

// Find* lookups return a failed read as an error and a missing row as nothing; the others read
// both as absent. Each failure is reported: the health says failing.
TEST_F(StoreFailures, LookupsTellAMissingRowFromAFailedRead) {
  models::Catalog c{0, "notes", "Notes", "", 1, ""};
  ASSERT_TRUE(models::catalog::Save(c).ok());
  models::Blog post = Seed("post", "text");
  ASSERT_TRUE(pool_->Exec("UPDATE bb_blog SET catalog_id = ?", {c.Id}).ok());
  post.CatalogId = c.Id;

  // Present and missing rows, with the database answering.
  EXPECT_NE(*blog::FindByIdent("post"), nullptr);
  EXPECT_EQ(*blog::FindByIdent("missing"), nullptr);
  EXPECT_EQ(*blog::FindById(post.Id + 100), nullptr);
  EXPECT_EQ(blog::FindByCatalog(c.Id, 0, 10)->size(), 1u);
  EXPECT_TRUE(blog::FindIds(c.Id + 100)->empty());
  EXPECT_EQ(*models::catalog::FindByIdent("missing"), nullptr);
  EXPECT_FALSE(models::health::Failing());

  struct Lookup {
    const char* name;
    std::function<bool()> failed;   // the Find* form reports the failure
    std::function<bool()> absent;   // the other form says nothing is there
  };
  const std::vector<std::pair<Injection, std::vector<Lookup>>> cases = {
      {Gone("bb_blog"),
       {{"blog FindById", [&] { return !blog::FindById(post.Id).ok(); }, [&] { return !blog::OneById(post.Id); }},
        {"blog FindByIdent", [] { return !blog::FindByIdent("post").ok(); }, [] { return !blog::OneByIdent("post"); }},
        {"blog FindIds", [&] { return !blog::FindIds(c.Id).ok(); }, [&] { return blog::Ids(c.Id).empty(); }},
        {"blog FindByCatalog", [&] { return !blog::FindByCatalog(c.Id, 0, 10).ok(); },
         [&] { return blog::ByCatalog(c.Id, 0, 10).empty(); }},
        {"blog Drafts", [] { return !blog::Drafts().ok(); }, [] { return true; }},
        {"feed Newest", [] { return !models::feed::Newest(0, 20).ok(); }, [] { return true; }}}},
      {Gone("bb_blog_content"),
       {{"blog FindBlogContent", [&] { return !blog::FindBlogContent(post).ok(); },
         [&] { return !blog::ReadBlogContent(post); }},
        {"blog FindByCatalog", [&] { return !blog::FindByCatalog(c.Id, 0, 10).ok(); },
         [&] { return blog::ByCatalog(c.Id, 0, 10).at(0)->Content == nullptr; }}}},
      {Gone("bb_catalog"),
       {{"catalog FindById", [&] { return !models::catalog::FindById(c.Id).ok(); },
         [&] { return !models::catalog::OneById(c.Id); }},
        {"catalog FindByIdent", [] { return !models::catalog::FindByIdent("notes").ok(); },
         [] { return !models::catalog::OneByIdent("notes"); }},
        {"catalog FindAll", [] { return !models::catalog::FindAll().ok(); },
         [] { return models::catalog::All().empty(); }}}},
  };
  for (const auto& [injection, lookups] : cases) {
    Run(injection.setUp);
    for (const Lookup& l : lookups) {
      EXPECT_TRUE(l.failed()) << injection.name << ": " << l.name;
      EXPECT_TRUE(l.absent()) << injection.name << ": " << l.name;
      EXPECT_TRUE(models::health::Failing()) << l.name;
    }
    Run(injection.tearDown);
    EXPECT_NE(*blog::FindById(post.Id), nullptr);
  }
}

// The server refuses to look up text its utf8 tables cannot hold (a stray byte, a four-byte
// character) with an error, which is no failing database: such idents are missing, unasked.
TEST_F(StoreFailures, IdentsTheTablesCannotHoldAreMissingWithoutAQuery) {
  Seed("caf\xC3\xA9-\xE2\x82\xAC", "text");  // two- and three-byte characters are stored and found
  models::Catalog c{0, "ok", "Ok", "", 1, ""};
  ASSERT_TRUE(models::catalog::Save(c).ok());
  StatementLog log;
  EXPECT_NE(*blog::FindByIdent("caf\xC3\xA9-\xE2\x82\xAC"), nullptr);
  EXPECT_EQ(log.Take().size(), 2u);
  for (const char* ident : {"\xF0\x9F\x98\x80", "a\xFF", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "x\xE2\x82", "\x80"}) {
    auto found = blog::FindByIdent(ident);
    ASSERT_TRUE(found.ok()) << found.error().message();
    EXPECT_EQ(*found, nullptr);
    auto catalog = models::catalog::FindByIdent(ident);
    ASSERT_TRUE(catalog.ok()) << catalog.error().message();
    EXPECT_EQ(*catalog, nullptr);
    EXPECT_TRUE(log.Take().empty()) << ident;
  }
  EXPECT_FALSE(models::health::Failing());
}

}  // namespace
}  // namespace storetest
