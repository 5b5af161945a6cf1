// Catalog administration over HTTP: image naming and confinement, the keep-old-image rule,
// refusals, delete.
#include <gtest/gtest.h>

#include <regex>

#include "tests/e2e/blog/blog_server.h"
#include "tests/support/photo_fixtures.h"

namespace e2e {
namespace {

const std::string kPng = tavro::testing::photos::CommentedPng(4, 3);

// Each test gets a new BlogServer with its own scratch database and working directory, so catalog
// counts start at zero and uploaded files from other tests never show up in Files().
class CatalogAdmin : public ::testing::Test {
 protected:
  void SetUp() override {
    E2E_REQUIRE_DB();
    blog_ = std::make_unique<BlogServer>();
    ASSERT_TRUE(blog_->ok()) << blog_->failure();
  }
  // The form carries everything a catalog needs except the image. Callers chain File() onto the
  // returned copy to add one. The display order of 3 is what the add test reads back from the row.
  Multipart Form(const std::string& name, const std::string& ident) const {
    Multipart m;
    m.Field("name", name).Field("ident", ident).Field("resume", "resume of " + ident).Field("display_order", "3");
    return m;
  }
  // Refused requests are shown to change nothing by this count staying where it was.
  int64_t Catalogs() { return blog_->Scalar("SELECT COUNT(*) FROM bb_catalog"); }
  // Every file below the working directory except the views link.
  std::set<std::string> Files() {
    // The views entry is skipped with disable_recursion_pending, so the walk neither lists it nor
    // descends into it. Only regular files are recorded, as paths relative to the working
    // directory, so two calls compare equal exactly when no file was added or removed.
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(blog_->workdir()); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename() == "views") {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file()) out.insert(fs::relative(it->path(), blog_->workdir()).string());
    }
    return out;
  }
  std::unique_ptr<BlogServer> blog_;
};

// The upload is named photo.JPG, and the stored name keeps that extension's case while taking the
// ident as its stem. For example, ident news becomes news_ followed by ten digits and .JPG.
TEST_F(CatalogAdmin, AddStoresTheImageNamedAfterTheIdent) {
  auto r = blog_->PostMultipart("/me/catalog/add", Form("News", "news").File("img", "photo.JPG", kPng),
                                BlogServer::Admin());
  ASSERT_EQ(r.body, "Add success");
  EXPECT_EQ(r.Header("refresh"), "1; url=/catalog/news");
  std::string url = blog_->Text("SELECT img_url FROM bb_catalog WHERE ident = 'news'");
  EXPECT_TRUE(std::regex_match(url, std::regex("/static/uploads/usercontents/catalogs/news_[0-9]{10}\\.JPG"))) << url;
  // The stored URL starts with a slash. Dropping it makes the path relative, so it joins under the
  // working directory rather than replacing it as an absolute right-hand operand of fs::path's
  // operator/ would. For example, /static/uploads/... becomes workdir/static/uploads/....
  const std::string stored = ReadFile(blog_->workdir() / url.substr(1));
  EXPECT_EQ(tavro::testing::photos::Inspect(stored).width, 4);
  // Fetching the image over HTTP must return the very bytes on disk, so the image is both written
  // and served from the same place.
  auto served = blog_->Get(url);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, stored);
  EXPECT_EQ(blog_->Scalar("SELECT display_order FROM bb_catalog WHERE ident = 'news'"), 3);
  EXPECT_NE(blog_->Get("/").body.find("News"), std::string::npos);
}

// Every refusal here is a 200 whose body is the reason. The status alone never tells success from
// failure.
TEST_F(CatalogAdmin, AddRefusals) {
  struct Case {
    std::string name;
    Multipart form;
    std::string body;
  };
  const Case cases[] = {
      {"no image", Form("News", "news"), "http: no such file"},
      {"empty name and ident", Form("", "").File("img", "a.png", kPng), "name is blank"},
      {"empty ident", Form("News", "").File("img", "a.png", kPng), "ident is blank"},
  };
  // Each refused case must leave the table empty, so none of them creates a row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = blog_->PostMultipart("/me/catalog/add", c.form, BlogServer::Admin());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(Catalogs(), 0);
  }
  // Not a multipart form at all.
  EXPECT_EQ(blog_->PostForm("/me/catalog/add", {{"name", "N"}, {"ident", "n"}}, BlogServer::Admin()).status, 200);
  EXPECT_EQ(Catalogs(), 0);
  // An ident in use.
  blog_->AddCatalog("taken", "Taken");
  auto dup = blog_->PostMultipart("/me/catalog/add", Form("T", "taken").File("img", "a.png", kPng), BlogServer::Admin());
  EXPECT_EQ(dup.body, "catalog english identity exists");
  EXPECT_EQ(Catalogs(), 1);
}

// Each of these uploads is accepted as a catalog, but img_url stays empty and no file appears
// anywhere in the working directory. The set of files before and after must match, and there must
// be no escape_ file beside the working directory.
TEST_F(CatalogAdmin, IdentsAndNamesThatCouldLeaveTheImageDirectoryWriteNoFile) {
  auto before = Files();
  struct Case {
    std::string ident, filename;
  };
  const Case cases[] = {
      {"a/../../../escape", "x.png"},
      {"..\\..\\escape", "x.png"},
      {"noext", "photo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ident);
    auto r = blog_->PostMultipart("/me/catalog/add", Form("Name " + c.ident, c.ident).File("img", c.filename, kPng),
                                  BlogServer::Admin());
    EXPECT_EQ(r.body, "Add success");
    // Backslashes are doubled so that MariaDB's string-literal escaping gives back the ident as
    // stored. For example, ..\..\escape is written as ..\\..\\escape in the query.
    EXPECT_EQ(blog_->Text("SELECT img_url FROM bb_catalog WHERE ident = '" +
                          std::regex_replace(c.ident, std::regex(R"(\\)"), R"(\\)") + "'"),
              "");
  }
  EXPECT_EQ(Files(), before);
  EXPECT_FALSE(fs::exists(blog_->workdir().parent_path() / "escape_"));
}

// An edit without an image leaves img_url as it was. A later edit with a proper image names the
// new file after the new ident, notes2, not the old one.
TEST_F(CatalogAdmin, EditKeepsTheOldImageUnlessANewOneComes) {
  int64_t id = blog_->AddCatalog("notes", "Notes");
  // No WHERE clause is needed: the test has seeded exactly one catalog.
  blog_->Exec("UPDATE bb_catalog SET img_url = '/static/old.png'");
  std::string sid = std::to_string(id);
  auto r = blog_->PostMultipart("/me/catalog/edit", Form("Renamed", "notes2").Field("catalog_id", sid),
                                BlogServer::Admin());
  EXPECT_EQ(r.body, "Edit success");
  EXPECT_EQ(r.Header("refresh"), "1; url=/");
  EXPECT_EQ(blog_->Text("SELECT img_url FROM bb_catalog"), "/static/old.png");
  EXPECT_EQ(blog_->Text("SELECT name FROM bb_catalog"), "Renamed");
  // An image without extension is not written either.
  r = blog_->PostMultipart("/me/catalog/edit", Form("Renamed", "notes2").Field("catalog_id", sid).File("img", "x", kPng),
                           BlogServer::Admin());
  EXPECT_EQ(r.body, "Edit success");
  EXPECT_EQ(blog_->Text("SELECT img_url FROM bb_catalog"), "/static/old.png");
  r = blog_->PostMultipart("/me/catalog/edit",
                           Form("Renamed", "notes2").Field("catalog_id", sid).File("img", "new.png", kPng),
                           BlogServer::Admin());
  EXPECT_EQ(r.body, "Edit success");
  EXPECT_NE(blog_->Text("SELECT img_url FROM bb_catalog").find("/static/uploads/usercontents/catalogs/notes2_"),
            std::string::npos);
  // A plain form (no multipart) edits too.
  EXPECT_EQ(blog_->PostForm("/me/catalog/edit", {{"catalog_id", sid}, {"name", "Plain"}, {"ident", "plain"}},
                            BlogServer::Admin())
                .body,
            "Edit success");
}

// The table checks how catalog_id is refused. A value of 0 or an unknown number gives "no such
// catalog_id", while a missing value or 1x gives "illegal", so a numeric prefix is not accepted.
TEST_F(CatalogAdmin, EditAndDeleteAnswers) {
  int64_t id = blog_->AddCatalog("notes", "Notes");
  std::string sid = std::to_string(id);
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string body;
  };
  const Case cases[] = {
      {"catalog_id 0", {{"catalog_id", "0"}, {"name", "n"}, {"ident", "i"}}, "no such catalog_id: 0"},
      {"catalog_id unknown", {{"catalog_id", "777"}, {"name", "n"}, {"ident", "i"}}, "no such catalog_id: 777"},
      {"catalog_id missing", {{"name", "n"}, {"ident", "i"}}, "catalog_id is illegal"},
      {"catalog_id not a number", {{"catalog_id", "1x"}, {"name", "n"}, {"ident", "i"}}, "catalog_id is illegal"},
      {"empty name", {{"catalog_id", sid}, {"name", ""}, {"ident", ""}}, "name is blank"},
      {"empty ident", {{"catalog_id", sid}, {"name", "n"}, {"ident", ""}}, "ident is blank"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = blog_->PostForm("/me/catalog/edit", c.fields, BlogServer::Admin());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
    // After every refusal the seeded name is still Notes, so none of them edits the row.
    EXPECT_EQ(blog_->Text("SELECT name FROM bb_catalog"), "Notes");
  }
  // The edit form and delete both take id from the query. A missing or non-numeric id gets the
  // same text answer, and a number with no catalog gets 404.
  for (std::string path : {"/me/catalog/edit", "/me/catalog/del"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(blog_->Get(path + "?id=abc", BlogServer::Admin()).body, "param id should be digit");
    EXPECT_EQ(blog_->Get(path, BlogServer::Admin()).body, "param id should be digit");
    EXPECT_EQ(blog_->Get(path + "?id=31337", BlogServer::Admin()).status, 404);
  }
  auto form = blog_->Get("/me/catalog/edit?id=" + sid, BlogServer::Admin());
  EXPECT_EQ(form.status, 200);
  EXPECT_NE(form.body.find("Notes"), std::string::npos);
  EXPECT_EQ(blog_->Get("/me/catalog/add", BlogServer::Admin()).status, 200);

  // The article in the catalog outlives the catalog's deletion. The article count stays at 1 after
  // the catalog count drops to 0.
  blog_->AddArticle(id, "kept", "Kept", 1, "body");
  auto del = blog_->Get("/me/catalog/del?id=" + sid, BlogServer::Admin());
  EXPECT_EQ(del.body, "Del success");
  EXPECT_EQ(del.Header("refresh"), "1; url=/");
  EXPECT_EQ(Catalogs(), 0);
  EXPECT_EQ(blog_->Scalar("SELECT COUNT(*) FROM bb_blog"), 1);  // articles stay
}

}  // namespace
}  // namespace e2e
