// The catalog store on the private MariaDB, with the statements it sends read from the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "models/catalog/catalog.h"
#include "tests/db/models/store_fixture.h"

namespace storetest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace catalog = models::catalog;

class CatalogStore : public StoreTest {
 protected:
  // Field order is Id, Ident, Name, Resume, DisplayOrder, ImgUrl, as the reads below confirm. Save
  // fills c.Id.
  models::Catalog Saved(const std::string& ident, long long order) {
    models::Catalog c{0, ident, "Name " + ident, "about " + ident, order, "/static/" + ident + ".png"};
    auto id = catalog::Save(c);
    EXPECT_TRUE(id.ok()) << id.error().message();
    return c;
  }
};

TEST_F(CatalogStore, LookupsWithoutAKeySendNothing) {
  StatementLog log;
  // Zero and empty keys are rejected without a statement.
  EXPECT_EQ(catalog::OneById(0), nullptr);
  EXPECT_EQ(catalog::OneByIdInDB(0), nullptr);
  EXPECT_EQ(catalog::OneByIdent(""), nullptr);
  EXPECT_EQ(catalog::IdByIdent(""), 0);
  EXPECT_FALSE(catalog::IdentExists(""));
  EXPECT_TRUE(log.Take().empty());

  // A negative id is looked up like any other.
  EXPECT_EQ(catalog::OneById(-3), nullptr);
  EXPECT_THAT(log.Take(), ElementsAre(Row(kReadCatalog + "`id` = ? ")));
}

TEST_F(CatalogStore, SaveReadsTheIdentThenInserts) {
  StatementLog log;
  models::Catalog c{0, "notes", "Notes", "all notes", 5, "/static/n.png"};
  // Only a non-empty ident is checked before the insert.
  auto id = catalog::Save(c);
  ASSERT_TRUE(id.ok()) << id.error().message();
  EXPECT_GT(*id, 0);
  EXPECT_EQ(c.Id, *id);
  EXPECT_THAT(log.Take(),
              ElementsAre(Row(kReadCatalog + "`ident` = ? "),
                          Exec("INSERT INTO `bb_catalog` (`ident`, `name`, `resume`, `display_order`, `img_url`) "
                               "VALUES (?, ?, ?, ?, ?)")));

  // The ident is taken: nothing is written and the record keeps Id 0.
  models::Catalog again{0, "notes", "Other", "", 1, ""};
  // A taken ident stops Save before the insert, and `again` keeps Id 0.
  auto refused = catalog::Save(again);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "catalog english identity exists");
  EXPECT_EQ(again.Id, 0);
  EXPECT_THAT(log.Take(), ElementsAre(Row(kReadCatalog + "`ident` = ? ")));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM bb_catalog"), 1);

  // Reading by ident costs two reads: the ident, then the id.
  auto read = catalog::OneByIdent("notes");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Id, c.Id);
  EXPECT_EQ(read->Name, "Notes");
  EXPECT_EQ(read->Resume, "all notes");
  EXPECT_EQ(read->DisplayOrder, 5);
  EXPECT_EQ(read->ImgUrl, "/static/n.png");
  EXPECT_THAT(log.Take(), ElementsAre(Row(kReadCatalog + "`ident` = ? "), Row(kReadCatalog + "`id` = ? ")));
  EXPECT_EQ(catalog::OneByIdent("none"), nullptr);
  EXPECT_TRUE(catalog::IdentExists("notes"));
  EXPECT_FALSE(catalog::IdentExists("none"));
}

TEST_F(CatalogStore, EmptyIdentSkipsTheCheckAndTheUniqueKeyRefusesTheSecond) {
  models::Catalog first{0, "", "A", "", 0, ""};
  ASSERT_TRUE(catalog::Save(first).ok());
  StatementLog log;
  models::Catalog second{0, "", "B", "", 0, ""};
  // With an empty ident the check is skipped, so the server's unique key refuses the second row.
  // The log holds that one failed db.Exec.
  auto refused = catalog::Save(second);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().message(), HasSubstr("Duplicate entry"));
  auto sent = log.Take();
  ASSERT_EQ(sent.size(), 1u);  // no ident check for an empty ident
  EXPECT_EQ(sent[0].op, "db.Exec");
  EXPECT_FALSE(sent[0].ok);
}

TEST_F(CatalogStore, AllListsByDisplayOrderInTwoLevels) {
  EXPECT_TRUE(catalog::All().empty());
  auto one = Saved("one", 1);
  auto ten = Saved("ten", 10);
  auto five = Saved("five", 5);

  StatementLog log;
  // Display orders 1, 10 and 5 come back as 10, 5, 1. One id query runs, then one read per id in
  // that order: sent[1] is ten's id and sent[3] is one's.
  auto all = catalog::All();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]->Ident, "ten");
  EXPECT_EQ(all[1]->Ident, "five");
  EXPECT_EQ(all[2]->Ident, "one");
  auto sent = log.Take();
  EXPECT_THAT(sent, ElementsAre(Query("SELECT T0.`id` FROM `bb_catalog` T0 ORDER BY T0.`display_order` DESC LIMIT 1000"),
                                Row(kReadCatalog + "`id` = ? "), Row(kReadCatalog + "`id` = ? "),
                                Row(kReadCatalog + "`id` = ? ")));
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1].args, "`" + std::to_string(ten.Id) + "`");
  EXPECT_EQ(sent[3].args, "`" + std::to_string(one.Id) + "`");
  EXPECT_THAT(catalog::AllIds(), ElementsAre(ten.Id, five.Id, one.Id));
}

TEST_F(CatalogStore, UpdateWritesEveryColumnButTheKey) {
  auto c = Saved("notes", 1);
  auto other = Saved("misc", 2);

  models::Catalog unsaved{0, "x", "", "", 0, ""};
  StatementLog log;
  // The message has no ':', unlike the article store's "primary key:id not set". Nothing is sent.
  EXPECT_EQ(catalog::Update(unsaved).message(), "primary key id not set");
  EXPECT_TRUE(log.Take().empty());

  c.Name = "Renamed";
  c.DisplayOrder = 7;
  // A single UPDATE writes every column but id.
  ASSERT_FALSE(catalog::Update(c));
  auto sent = log.Take();
  EXPECT_THAT(sent, ElementsAre(Exec("UPDATE `bb_catalog` SET `ident` = ?, `name` = ?, `resume` = ?, "
                                     "`display_order` = ?, `img_url` = ? WHERE `id` = ?")));
  auto read = catalog::OneById(c.Id);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Name, "Renamed");
  EXPECT_EQ(read->DisplayOrder, 7);

  // No ident check here: the unique key refuses another catalog's ident.
  c.Ident = other.Ident;
  // Update runs no ident check, so a clash surfaces only as the server's duplicate-key error.
  EXPECT_THAT(catalog::Update(c).message(), HasSubstr("Duplicate entry"));
}

TEST_F(CatalogStore, DelLeavesArticlesAndForgivesARowAlreadyGone) {
  auto c = Saved("notes", 1);
  ASSERT_TRUE(pool_->Exec("INSERT INTO bb_blog (ident, catalog_id, blog_content_id, created) VALUES ('a', " +
                          std::to_string(c.Id) + ", 1, NOW())")
                  .ok());
  models::Catalog copy = c;
  StatementLog log;
  // A single DELETE removes the catalog. Articles pointing at it stay, so bb_blog still counts 1.
  EXPECT_FALSE(catalog::Del(c));
  EXPECT_THAT(log.Take(), ElementsAre(Exec("DELETE FROM `bb_catalog` WHERE `id` = ?")));
  EXPECT_EQ(catalog::OneById(copy.Id), nullptr);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM bb_blog"), 1);
  // Deleted a moment earlier by someone else: still no error.
  EXPECT_FALSE(catalog::Del(copy));
}

TEST_F(CatalogStore, QuerySetOverTheCatalogTable) {
  Saved("a", 1);
  Saved("b", 2);
  // Catalogs() is a query set over bb_catalog, and it counts both saved rows.
  EXPECT_EQ(*catalog::Catalogs().Count(), 2);
  EXPECT_EQ(catalog::Catalogs().model().table, "bb_catalog");
}

}  // namespace
}  // namespace storetest
