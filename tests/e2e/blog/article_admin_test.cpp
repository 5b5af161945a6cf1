// Article administration over HTTP: add, edit, delete, drafts, and their refusals.
#include <gtest/gtest.h>

#include "tests/e2e/blog/blog_server.h"

namespace e2e {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Every test starts a fresh server with two catalogs and one published article, 'existing', in
// 'notes'. The tests use their ids in forms and URLs.
class ArticleAdmin : public ::testing::Test {
 protected:
  void SetUp() override {
    E2E_REQUIRE_DB();
    blog_ = std::make_unique<BlogServer>();
    ASSERT_TRUE(blog_->ok()) << blog_->failure();
    notes_ = blog_->AddCatalog("notes", "Notes", 1);
    other_ = blog_->AddCatalog("other", "Other", 0);
    existing_ = blog_->AddArticle(notes_, "existing", "Existing", 1, "original body");
  }
  // A complete form that both add and edit accept; status defaults to published and content is
  // Markdown.
  Fields Article(const std::string& ident, const std::string& status = "1") const {
    return {{"title", "Title of " + ident}, {"ident", ident},     {"keywords", "k1 k2"}, {"catalog_id", std::to_string(notes_)},
            {"type", "0"},                  {"status", status}, {"content", "# Heading\n\ntext of " + ident}};
  }
  // Drops every pair with the key, so the form lacks that field altogether.
  static Fields Without(Fields f, const std::string& key) {
    std::erase_if(f, [&](const auto& kv) { return kv.first == key; });
    return f;
  }
  // Replaces the value of each pair with the key; a key that is not present is not added.
  static Fields With(Fields f, const std::string& key, const std::string& value) {
    for (auto& kv : f)
      if (kv.first == key) kv.second = value;
    return f;
  }
  int64_t Count(const std::string& table) { return blog_->Scalar("SELECT COUNT(*) FROM " + table); }

  std::unique_ptr<BlogServer> blog_;
  int64_t notes_ = 0, other_ = 0, existing_ = 0;
};

TEST_F(ArticleAdmin, AddSucceedsWithRefreshAndStorageCookie) {
  auto r = blog_->PostForm("/me/article/add", Article("fresh"), BlogServer::Admin());
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "Add success");
  // The refresh header sends the browser to the article's catalog one second later.
  EXPECT_EQ(r.Header("refresh"), "1; url=/catalog/notes");
  std::string js = r.SetCookie("JsStorage");
  // rfind at position 0 tests for a prefix. The cookie tells the page to delete its 'post/new'
  // key; the Expires date is not pinned.
  EXPECT_EQ(js.rfind("JsStorage=deleteKey:::post/new; Expires=", 0), 0u) << js;
  // 2147483647 is the largest signed 32-bit value.
  EXPECT_NE(js.find("; Max-Age=2147483647; Path=/"), std::string::npos);
  // The article row points to its body row through blog_content_id, and the Markdown is stored
  // exactly as sent.
  EXPECT_EQ(blog_->Text("SELECT c.content FROM bb_blog b JOIN bb_blog_content c ON c.id = b.blog_content_id "
                        "WHERE b.ident = 'fresh'"),
            "# Heading\n\ntext of fresh");
  EXPECT_EQ(blog_->Get("/article/fresh").status, 200);
  auto list = blog_->Get("/catalog/notes");
  EXPECT_NE(list.body.find("Title of fresh"), std::string::npos);
}

TEST_F(ArticleAdmin, AddRefusalsWriteNothing) {
  struct Case {
    std::string name;
    Fields fields;
    int status;
    std::string body;  // exact body when not empty
  };
  // 256 characters is refused here; the edit test uses 300.
  const std::string longTitle(256, 't');
  // Malformed forms get 400 with the body '400', an unknown catalog gets 404 with any body, and a
  // taken ident gets 200 with a message. Each case uses its own ident, so only the named field can
  // be what is refused.
  const Case cases[] = {
      {"missing type", Without(Article("a1"), "type"), 400, "400"},
      {"missing status", Without(Article("a2"), "status"), 400, "400"},
      {"catalog not a number", With(Article("a3"), "catalog_id", "abc"), 400, "400"},
      {"posted -1", With(Article("a4"), "type", "-1"), 400, "400"},
      {"empty title", With(Article("a5"), "title", ""), 400, "400"},
      {"empty ident", With(Article("a6"), "ident", ""), 400, "400"},
      {"no such catalog", With(Article("a7"), "catalog_id", "999999"), 404, ""},
      {"ident in use", Article("existing"), 200, "blog english identity exists"},
      {"title too long", With(Article("a8"), "title", longTitle), 400, "400"},
      {"title outside the tables' character set", With(Article("a9"), "title", "smile \xF0\x9F\x98\x80"), 400, "400"},
  };
  // Counted once before all cases: any refusal that still wrote a blog or body row shows up as a
  // change.
  int64_t blogs = Count("bb_blog"), bodies = Count("bb_blog_content");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = blog_->PostForm("/me/article/add", c.fields, BlogServer::Admin());
    EXPECT_EQ(r.status, c.status) << r.body.substr(0, 300);
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    }
    EXPECT_EQ(Count("bb_blog"), blogs);
    EXPECT_EQ(Count("bb_blog_content"), bodies);
  }
}

// Status and type keep only their low eight bits, read as signed: 257 becomes 257 - 256 = 1
// (published) and 200 becomes 200 - 256 = -56.
TEST_F(ArticleAdmin, DraftsAndTheEightBitRule) {
  ASSERT_EQ(blog_->PostForm("/me/article/add", Article("draft-one", "0"), BlogServer::Admin()).body, "Add success");
  ASSERT_EQ(blog_->PostForm("/me/article/add", Article("wrapped", "257"), BlogServer::Admin()).body, "Add success");
  ASSERT_EQ(blog_->PostForm("/me/article/add", With(Article("typed"), "type", "200"), BlogServer::Admin()).body,
            "Add success");
  EXPECT_EQ(blog_->Scalar("SELECT status FROM bb_blog WHERE ident = 'wrapped'"), 1);
  EXPECT_EQ(blog_->Scalar("SELECT type FROM bb_blog WHERE ident = 'typed'"), -56);

  // Only the status-0 article is a draft: it is listed here and hidden from the catalog page,
  // while 'wrapped', stored as 1, is the opposite.
  auto drafts = blog_->Get("/me/article/draft", BlogServer::Admin());
  ASSERT_EQ(drafts.status, 200);
  EXPECT_NE(drafts.body.find("Title of draft-one"), std::string::npos);
  EXPECT_EQ(drafts.body.find("Title of wrapped"), std::string::npos);
  auto list = blog_->Get("/catalog/notes");
  EXPECT_EQ(list.body.find("Title of draft-one"), std::string::npos);
  EXPECT_NE(list.body.find("Title of wrapped"), std::string::npos);
}

TEST_F(ArticleAdmin, FormsRender) {
  auto add = blog_->Get("/me/article/add", BlogServer::Admin());
  ASSERT_EQ(add.status, 200);
  EXPECT_NE(add.body.find("Notes"), std::string::npos);
  // Opening the add form also tells the page to delete its stored 'post/new' key.
  EXPECT_EQ(add.SetCookie("JsStorage").rfind("JsStorage=deleteKey:::post/new;", 0), 0u);
  auto edit = blog_->Get("/me/article/edit?id=" + std::to_string(existing_), BlogServer::Admin());
  ASSERT_EQ(edit.status, 200);
  EXPECT_NE(edit.body.find("original body"), std::string::npos);
  // A non-numeric or missing id gets 400, an unknown one 404.
  EXPECT_EQ(blog_->Get("/me/article/edit?id=abc", BlogServer::Admin()).status, 400);
  EXPECT_EQ(blog_->Get("/me/article/edit", BlogServer::Admin()).status, 400);
  EXPECT_EQ(blog_->Get("/me/article/edit?id=999999", BlogServer::Admin()).status, 404);
  // An article without a body row shows an empty body.
  blog_->Exec("DELETE FROM bb_blog_content");
  // Edit still answers 200 although the article's blog_content_id now matches no row.
  EXPECT_EQ(blog_->Get("/me/article/edit?id=" + std::to_string(existing_), BlogServer::Admin()).status, 200);
}

// Links to an article keep working after its address name changes, however often it changed.
TEST_F(ArticleAdmin, OldAddressesLeadToTheRenamedArticle) {
  std::string id = std::to_string(existing_);
  // The article's id goes in as a form field alongside the new ident.
  auto rename = [&](const std::string& ident) {
    Fields f = Article(ident);
    f.emplace_back("id", id);
    return blog_->PostForm("/me/article/edit", f, BlogServer::Admin()).body;
  };
  // Returns the Location of a 301, otherwise the status code as text, so redirects and plain
  // answers compare as strings.
  auto leadsTo = [&](const std::string& ident) {
    auto r = blog_->Get("/article/" + ident);
    return r.status == 301 ? r.Header("location") : std::to_string(r.status);
  };
  ASSERT_EQ(rename("second"), "Edit success");
  ASSERT_EQ(rename("third"), "Edit success");
  // Both older names lead in one hop to the latest name, not through each other.
  EXPECT_EQ(leadsTo("existing"), "/article/third");
  EXPECT_EQ(leadsTo("second"), "/article/third");
  EXPECT_EQ(leadsTo("third"), "200");
  // A redirect counts no view; the article's own page does.
  EXPECT_EQ(blog_->Scalar("SELECT views FROM bb_blog WHERE id = " + id), 1);

  // Back to its first name: that name is its own again, and the others lead there.
  ASSERT_EQ(rename("existing"), "Edit success");
  EXPECT_EQ(leadsTo("existing"), "200");
  EXPECT_EQ(leadsTo("third"), "/article/existing");
  EXPECT_EQ(leadsTo("second"), "/article/existing");

  // A new article may take an old name; then that name is the new article's.
  blog_->AddArticle(notes_, "second", "Second", 1, "another body");
  EXPECT_EQ(leadsTo("second"), "200");
  // A name no article ever had is a plain 404.
  EXPECT_EQ(leadsTo("never-was"), "404");

  // Deleted, the article leaves no redirect behind.
  ASSERT_EQ(blog_->Get("/me/article/del?id=" + id, BlogServer::Admin()).status, 200);
  EXPECT_EQ(leadsTo("existing"), "404");
  EXPECT_EQ(leadsTo("third"), "404");
}

TEST_F(ArticleAdmin, EditAnswers) {
  std::string id = std::to_string(existing_);
  // Adds the article's id as a form field; the cases never include it, so it appears once.
  auto edit = [&](Fields f) {
    f.emplace_back("id", id);
    return blog_->PostForm("/me/article/edit", f, BlogServer::Admin());
  };
  struct Case {
    std::string name;
    Fields fields;
    int status;
    std::string body;
  };
  // Unlike add, edit answers most refusals with 200 and a message; only the over-long title gets
  // 400.
  const Case cases[] = {
      {"missing type", Without(Article("existing"), "type"), 200, "catalog || type || status is illegal"},
      {"status -1", With(Article("existing"), "status", "-1"), 200, "catalog || type || status is illegal"},
      {"empty title", With(Article("existing"), "title", ""), 200, "title or ident is blank"},
      {"empty ident", With(Article("existing"), "ident", ""), 200, "title or ident is blank"},
      {"no such catalog", With(Article("existing"), "catalog_id", "424242"), 200, "catalog_id not exists"},
      {"title too long", With(Article("existing"), "title", std::string(300, 'x')), 400, "400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = edit(c.fields);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    // The stored title is still the fixture's after each refusal.
    EXPECT_EQ(blog_->Text("SELECT title FROM bb_blog WHERE id = " + id), "Existing");
  }
  // With no id at all: 400; a non-numeric id in the query: 400; an unknown one: 404.
  EXPECT_EQ(blog_->PostForm("/me/article/edit", Article("existing"), BlogServer::Admin()).status, 400);
  EXPECT_EQ(blog_->PostForm("/me/article/edit?id=x", Article("existing"), BlogServer::Admin()).status, 400);
  EXPECT_EQ(blog_->PostForm("/me/article/edit?id=999999", Article("existing"), BlogServer::Admin()).status, 404);

  // An empty content keeps the body; a new catalog is where the browser goes next.
  auto moved = edit(With(With(Article("renamed"), "content", ""), "catalog_id", std::to_string(other_)));
  EXPECT_EQ(moved.body, "Edit success");
  EXPECT_EQ(moved.Header("refresh"), "1; url=/catalog/other");
  EXPECT_EQ(moved.SetCookie("JsStorage").rfind("JsStorage=deleteKey:::post/edit;", 0), 0u);
  EXPECT_EQ(blog_->Text("SELECT ident FROM bb_blog WHERE id = " + id), "renamed");
  EXPECT_EQ(blog_->Text("SELECT c.content FROM bb_blog b JOIN bb_blog_content c ON c.id = b.blog_content_id WHERE "
                        "b.id = " + id),
            "original body");
  // A non-empty content replaces the body.
  EXPECT_EQ(edit(Article("renamed")).body, "Edit success");
  EXPECT_EQ(blog_->Text("SELECT c.content FROM bb_blog b JOIN bb_blog_content c ON c.id = b.blog_content_id WHERE "
                        "b.id = " + id),
            "# Heading\n\ntext of renamed");
}

TEST_F(ArticleAdmin, Delete) {
  // Same id rules as the edit form: non-numeric or missing gets 400, unknown gets 404.
  EXPECT_EQ(blog_->Get("/me/article/del?id=abc", BlogServer::Admin()).status, 400);
  EXPECT_EQ(blog_->Get("/me/article/del", BlogServer::Admin()).status, 400);
  EXPECT_EQ(blog_->Get("/me/article/del?id=999999", BlogServer::Admin()).status, 404);
  auto r = blog_->Get("/me/article/del?id=" + std::to_string(existing_), BlogServer::Admin());
  EXPECT_EQ(r.body, "Del success");
  EXPECT_EQ(r.Header("refresh"), "1; url=/");
  // The only article and its only body row are both gone.
  EXPECT_EQ(Count("bb_blog"), 0);
  EXPECT_EQ(Count("bb_blog_content"), 0);
  EXPECT_EQ(blog_->Get("/article/existing").status, 404);
}

}  // namespace
}  // namespace e2e
