// The article store on the private MariaDB, with the statements it sends read from the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "models/blog/blog.h"
#include "tests/db/models/store_fixture.h"

namespace storetest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
namespace blog = models::blog;
using namespace std::chrono;

// Exact text of the ORM's id query behind Ids and ByCatalog. It keeps status and catalog as bound
// arguments and orders newest first; the LIMIT 1000 is part of the compared text.
const std::string kIdsOfCatalog =
    "SELECT T0.`id` FROM `bb_blog` T0 WHERE T0.`catalog_id` = ? AND T0.`status` = ? ORDER BY T0.`created` DESC "
    "LIMIT 1000";
const std::string kInsertBlog =
    "INSERT INTO `bb_blog` (`ident`, `title`, `keywords`, `catalog_id`, `blog_content_id`, "
    "`blog_content_last_update`, `type`, `status`, `views`, `created`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Every column but id is written back from the record. This is why Update stores Views as it was
// read rather than keeping the row's own count.
const std::string kUpdateBlog =
    "UPDATE `bb_blog` SET `ident` = ?, `title` = ?, `keywords` = ?, `catalog_id` = ?, `blog_content_id` = ?, "
    "`blog_content_last_update` = ?, `type` = ?, `status` = ?, `views` = ?, `created` = ? WHERE `id` = ?";

// Sent as raw SQL, without the ORM's backquotes, so it is compared literally.
const std::string kForgetTags = "DELETE FROM bb_blog_tag WHERE blog_id = ?";

// In seconds, the unit of BlogContentLastUpdate, so two calls can bracket the time Save or Update
// stamps.
int64_t Now() { return duration_cast<seconds>(system_clock::now().time_since_epoch()).count(); }

class BlogStore : public StoreTest {
 protected:
  // Saves an article whose creation time is `age` seconds before a fixed moment, so that the
  // newest-first order is known.
  models::Blog Saved(const std::string& ident, int64_t catalogId, int8_t status, int age = 0,
                     const std::string& text = "# body") {
    // Created is 2024-03-01 12:00 minus `age` seconds. For example, age 60 is one minute older
    // than age 0, which fixes the newest-first order. Save fills b.Id and the body fields of this
    // copy before it is returned.
    models::Blog b;
    b.Ident = ident;
    b.Title = "Title " + ident;
    b.CatalogId = catalogId;
    b.Status = status;
    b.Created = time_point_cast<microseconds>(sys_days{2024y / 3 / 1} + 12h - seconds(age));
    auto id = blog::Save(b, text);
    EXPECT_TRUE(id.ok()) << id.error().message();
    return b;
  }
  std::vector<std::string> Idents(const std::vector<std::shared_ptr<models::Blog>>& list) {
    std::vector<std::string> out;
    // A null entry shows up as "<absent>" in a failure message instead of being dereferenced.
    for (const auto& b : list) out.push_back(b ? b->Ident : "<absent>");
    return out;
  }
};

TEST_F(BlogStore, LookupsWithoutAKeySendNothing) {
  StatementLog log;
  // Zero, negative and empty keys are rejected before any statement. ReadBlogContent needs both
  // the article id and its body id: either one at 0 gives null.
  EXPECT_EQ(blog::OneById(0), nullptr);
  EXPECT_EQ(blog::OneById(-1), nullptr);
  EXPECT_EQ(blog::OneByIdInDB(-1), nullptr);
  EXPECT_EQ(blog::OneByIdent(""), nullptr);
  EXPECT_FALSE(blog::IdentExists(""));
  EXPECT_TRUE(blog::Ids(0).empty());
  EXPECT_TRUE(blog::IdsInDB(-4).empty());
  EXPECT_TRUE(blog::ByCatalog(0, 0, 10).empty());
  models::Blog noBody;
  noBody.Id = 3;
  EXPECT_EQ(blog::ReadBlogContent(noBody), nullptr);
  models::Blog noId;
  noId.BlogContentId = 3;
  EXPECT_EQ(blog::ReadBlogContent(noId), nullptr);
  EXPECT_TRUE(log.Take().empty());
}

TEST_F(BlogStore, SaveWritesTheBodyThenTheHeader) {
  StatementLog log;
  models::Blog b;
  b.Ident = "hello";
  b.Title = "Hello";
  b.CatalogId = 4;
  b.Status = 1;
  int64_t before = Now();
  // Order: the ident check outside the transaction, then the body insert inside it. The header
  // insert comes after because it needs the new body id. The search terms are rebuilt and the
  // article marked indexed before the commit.
  auto id = blog::Save(b, "# Hello\n\nworld");
  int64_t after = Now();
  ASSERT_TRUE(id.ok()) << id.error().message();
  EXPECT_EQ(b.Id, *id);
  EXPECT_THAT(log.Take(), ElementsAre(Row(kReadBlog + "`ident` = ? "), Begin(),
                                      Exec("INSERT INTO `bb_blog_content` (`content`) VALUES (?)"), Exec(kInsertBlog),
                                      Exec(kRemoveTerms), InsertTerms(), Exec(kMarkIndexed), Commit()));
  EXPECT_GE(b.BlogContentLastUpdate, before);
  EXPECT_LE(b.BlogContentLastUpdate, after);
  EXPECT_NE(b.Created, models::Blog{}.Created);

  // A header read does not carry its body: Content stays null until ReadBlogContent.
  auto read = blog::OneByIdent("hello");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->BlogContentId, b.BlogContentId);
  EXPECT_EQ(read->BlogContentLastUpdate, b.BlogContentLastUpdate);
  EXPECT_EQ(read->Content, nullptr);
  auto body = blog::ReadBlogContent(*read);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->Id, b.BlogContentId);
  EXPECT_EQ(body->Content, "# Hello\n\nworld");
  // The Markdown text itself, handed to templates as HTML-safe text.
  EXPECT_EQ(body->HTMLContent.kind(), tavro::tmpl::Kind::Safe);
  EXPECT_EQ(body->HTMLContent.str(), "# Hello\n\nworld");
  log.Take();

  // The ident is taken: no body row is written.
  models::Blog again;
  again.Ident = "hello";
  // A taken ident is refused after the single ident read, before Begin, so the body table still
  // holds one row.
  auto refused = blog::Save(again, "other");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "blog english identity exists");
  EXPECT_THAT(log.Take(), ElementsAre(Row(kReadBlog + "`ident` = ? ")));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM bb_blog_content"), 1);
}

TEST_F(BlogStore, IdsListOnlyPublishedNewestFirst) {
  // Only status 1 in catalog 7 is listed: the draft (0), status 2 and catalog 8 are left out. The
  // two bound values show up in the log as "`7`, `1`".
  auto older = Saved("older", 7, 1, 60);
  auto newer = Saved("newer", 7, 1, 0);
  Saved("draft", 7, 0, 0);
  Saved("odd-status", 7, 2, 0);
  Saved("elsewhere", 8, 1, 0);
  StatementLog log;
  EXPECT_THAT(blog::Ids(7), ElementsAre(newer.Id, older.Id));
  auto sent = log.Take();
  EXPECT_THAT(sent, ElementsAre(Query(kIdsOfCatalog)));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].args, "`7`, `1`");
  EXPECT_TRUE(blog::Ids(99).empty());
}

TEST_F(BlogStore, ByCatalogWindows) {
  std::vector<std::string> newestFirst;
  // Ages 0..11 make a0 the newest, so newestFirst is also the expected order of the whole catalog.
  // The draft is never listed.
  for (int i = 0; i < 12; ++i) newestFirst.push_back(Saved("a" + std::to_string(i), 3, 1, i).Ident);
  Saved("draft", 3, 0, 0);
  auto slice = [&](size_t from, size_t to) {
    return std::vector<std::string>(newestFirst.begin() + from, newestFirst.begin() + to);
  };

  StatementLog log;
  // Offset 5 and limit 5 give a5..a9. The log holds 1 + 2×5 = 11 statements: the id query, then a
  // header read and a body read for each article shown.
  auto page = blog::ByCatalog(3, 5, 5);
  EXPECT_THAT(Idents(page), ElementsAreArray(slice(5, 10)));
  // One id query, then the header and the body of each shown article.
  std::vector<Stmt> expected{Query(kIdsOfCatalog)};
  for (int i = 0; i < 5; ++i) {
    expected.push_back(Row(kReadBlog + "`id` = ? "));
    expected.push_back(Row(kReadBody));
  }
  EXPECT_THAT(log.Take(), ElementsAreArray(expected));
  for (const auto& b : page) {
    ASSERT_NE(b->Content, nullptr);
    EXPECT_EQ(b->Content->Id, b->BlogContentId);
    EXPECT_EQ(b->Content->Content, "# body");
  }

  // Offset 10 leaves only two of the twelve.
  EXPECT_THAT(Idents(blog::ByCatalog(3, 10, 5)), ElementsAreArray(slice(10, 12)));
  EXPECT_THAT(Idents(blog::ByCatalog(3, 0, 12)), ElementsAreArray(newestFirst));  // limit = count: all
  // A limit of 100 reaches past the 12 articles, so the whole list comes back from the start,
  // whatever the offset.
  EXPECT_THAT(Idents(blog::ByCatalog(3, 7, 100)), ElementsAreArray(newestFirst));  // offset ignored
  log.Take();

  // Windows outside the list cost only the id query.
  struct Case {
    int64_t offset, limit;
  };
  // An offset at or past the end (12 or 15), a zero or negative limit, a negative offset, or even
  // INT64_MAX: each returns empty after the id query alone.
  for (Case c : {Case{15, 5}, Case{12, 5}, Case{0, 0}, Case{0, -1}, Case{-1, 5}, Case{INT64_MAX, 5}}) {
    EXPECT_TRUE(blog::ByCatalog(3, c.offset, c.limit).empty()) << c.offset << "," << c.limit;
    EXPECT_THAT(log.Take(), ElementsAre(Query(kIdsOfCatalog))) << c.offset << "," << c.limit;
  }
}

TEST_F(BlogStore, ByCatalogWithFewArticlesIgnoresTheOffset) {
  for (int i = 0; i < 3; ++i) Saved("b" + std::to_string(i), 5, 1, i);
  // Three articles with limit 5: the offset 10 is ignored, as with limit ≥ count above.
  EXPECT_THAT(Idents(blog::ByCatalog(5, 10, 5)), ElementsAre("b0", "b1", "b2"));
  // A header without a body row keeps its place with no body attached.
  ASSERT_TRUE(pool_->Exec("DELETE FROM bb_blog_content WHERE id = (SELECT blog_content_id FROM bb_blog WHERE ident = 'b1')").ok());
  auto page = blog::ByCatalog(5, 0, 5);
  ASSERT_EQ(page.size(), 3u);
  // b1's body row was deleted, so it keeps index 1 with a null Content. b2, the next one, still
  // has its body.
  EXPECT_EQ(page[1]->Content, nullptr);
  EXPECT_NE(page[2]->Content, nullptr);
}

TEST_F(BlogStore, UpdateWritesTheBodyOnlyWhenTheTextChanged) {
  auto b = Saved("post", 1, 1, 0, "first text");
  // Views 41 and a stamp of 100 are set behind the store's back. The header is then read fresh, so
  // Update must write both back unchanged.
  ASSERT_TRUE(pool_->Exec("UPDATE bb_blog SET views = 41, blog_content_last_update = 100").ok());
  auto header = blog::OneById(b.Id);
  ASSERT_NE(header, nullptr);
  header->Title = "New title";

  StatementLog log;
  // Empty text: the body is read, only the header, the index and the tags are written (no
  // keywords here: the tags are only cleared).
  ASSERT_FALSE(blog::Update(*header, ""));
  // The body row is locked in each case. The empty text and the same text skip the body write and
  // keep the stamp at 100. No keywords means the tags are only deleted.
  EXPECT_THAT(log.Take(), ElementsAre(Begin(), Row(kLockBody), Exec(kUpdateBlog), Exec(kRemoveTerms), InsertTerms(), Exec(kMarkIndexed),
                                      Exec(kForgetTags), Commit()));
  EXPECT_EQ(header->BlogContentLastUpdate, 100);
  // The same text: likewise.
  ASSERT_FALSE(blog::Update(*header, "first text"));
  EXPECT_THAT(log.Take(), ElementsAre(Begin(), Row(kLockBody), Exec(kUpdateBlog), Exec(kRemoveTerms), InsertTerms(), Exec(kMarkIndexed),
                                      Exec(kForgetTags), Commit()));
  EXPECT_EQ(header->BlogContentLastUpdate, 100);
  // A text of the same length that differs in one byte is a change.
  int64_t before = Now();
  // "first text" and "first test" have the same length, so a length check alone would miss this
  // change. The body is written and the stamp moves to now.
  ASSERT_FALSE(blog::Update(*header, "first test"));
  EXPECT_THAT(log.Take(),
              ElementsAre(Begin(), Row(kLockBody), Exec("UPDATE `bb_blog_content` SET `content` = ? WHERE `id` = ?"),
                          Exec(kUpdateBlog), Exec(kRemoveTerms), InsertTerms(), Exec(kMarkIndexed),
                                      Exec(kForgetTags), Commit()));
  EXPECT_GE(header->BlogContentLastUpdate, before);

  auto read = blog::OneById(b.Id);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Title, "New title");
  EXPECT_EQ(read->Views, 41);  // written back as read
  EXPECT_EQ(read->Created, header->Created);
  EXPECT_EQ(read->BlogContentLastUpdate, header->BlogContentLastUpdate);
  EXPECT_EQ(blog::ReadBlogContent(*read)->Content, "first test");

  log.Take();
  models::Blog unsaved;
  // An unsaved record is refused before Begin.
  EXPECT_EQ(blog::Update(unsaved, "x").message(), "primary key:id not set");
  EXPECT_TRUE(log.Take().empty());
}

// A text with nowhere to go is an error, and the header is left as it was; a view count writes
// only the header.
TEST_F(BlogStore, UpdateOfAnArticleWithoutBodyRefusesAText) {
  auto b = Saved("post", 1, 1);
  ASSERT_TRUE(pool_->Exec("DELETE FROM bb_blog_content").ok());
  int64_t last = b.BlogContentLastUpdate;
  b.Title = "Changed";
  StatementLog log;
  EXPECT_EQ(blog::Update(b, "new text").message(), "blog content row missing: the text was not stored");
  // The locked read finds no body, so the transaction is rolled back. The stored title and the
  // record's stamp stay as they were.
  EXPECT_THAT(log.Take(), ElementsAre(Begin(), Row(kLockBody), Rollback()));
  EXPECT_EQ(b.BlogContentLastUpdate, last);
  EXPECT_EQ(blog::OneById(b.Id)->Title, "Title post");
  log.Take();

  models::Blog noBodyId = b;
  noBodyId.BlogContentId = 0;
  // A body id of 0 gives the same message without any statement.
  EXPECT_EQ(blog::Update(noBodyId, "new text").message(), "blog content row missing: the text was not stored");
  EXPECT_TRUE(log.Take().empty());

  b.Views = 5;
  // AddView reads the body and then writes only the header, outside a transaction. It creates no
  // body row.
  ASSERT_FALSE(blog::AddView(b));
  EXPECT_THAT(log.Take(), ElementsAre(Row(kReadBody), Exec(kUpdateBlog)));
  EXPECT_EQ(blog::OneById(b.Id)->Views, 5);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM bb_blog_content"), 0);
}

TEST_F(BlogStore, DelRemovesTheHeaderThenTheBody) {
  auto b = Saved("post", 1, 1);
  auto keep = Saved("keep", 1, 1);
  StatementLog log;
  ASSERT_FALSE(blog::Del(b));
  // The header and then the body are each read by id before being deleted. The search terms, the
  // index mark and the tags follow, all in one transaction.
  EXPECT_THAT(log.Take(), ElementsAre(Begin(), Query("SELECT T0.`id` FROM `bb_blog` T0 WHERE T0.`id` = ? "),
                                      Exec("DELETE FROM `bb_blog` WHERE `id` IN (?)"),
                                      Query("SELECT T0.`id` FROM `bb_blog_content` T0 WHERE T0.`id` = ? "),
                                      Exec("DELETE FROM `bb_blog_content` WHERE `id` IN (?)"), Exec(kRemoveTerms),
                                      Exec(kRemoveMark), Exec("DELETE FROM bb_blog_tag WHERE blog_id = ?"), Commit()));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM bb_blog"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM bb_blog_content"), 1);

  // The header is gone already: no error, and the body of another article named by the stale
  // record is not touched.
  b.BlogContentId = keep.BlogContentId;
  // The stale record now names keep's body. Because the header lookup finds nothing, only that
  // lookup and the commit are sent, and keep's body survives.
  ASSERT_FALSE(blog::Del(b));
  EXPECT_THAT(log.Take(), ElementsAre(Begin(), Query("SELECT T0.`id` FROM `bb_blog` T0 WHERE T0.`id` = ? "), Commit()));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM bb_blog_content"), 1);
}

TEST_F(BlogStore, QuerySetsOverBothTables) {
  Saved("a", 1, 0);
  Saved("b", 1, 1);
  // Blogs() queries the header table and BlogContents() the body table: one draft, two bodies.
  EXPECT_EQ(*blog::Blogs().Filter("Status", 0).Count(), 1);
  EXPECT_EQ(*blog::BlogContents().Count(), 2);
}

}  // namespace
}  // namespace storetest
