// The public pages: home, article (view counting, drafts, Markdown), catalog list paging.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/e2e/blog/blog_server.h"

namespace e2e {
namespace public_pages_test {  // named: its program compiles several files as one unit

bool Has(const std::string& body, const std::string& text) { return body.find(text) != std::string::npos; }

std::string Title(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "art-%02d-title", n);
  return buf;
}

class PublicPages : public ::testing::Test {
 protected:
  void SetUp() override {
    E2E_REQUIRE_DB();
    blog_ = std::make_unique<BlogServer>();
    ASSERT_TRUE(blog_->ok()) << blog_->failure();
    notes_ = blog_->AddCatalog("notes", "Notes Catalog", 5);
    blog_->AddCatalog("empty", "Empty Catalog", 1);
    // art-01 is the oldest, art-12 the newest.
    for (int n = 1; n <= 12; ++n) {
      char ident[16];
      std::snprintf(ident, sizeof ident, "art-%02d", n);
      blog_->AddArticle(notes_, ident, Title(n), 1, "body of " + Title(n), 1000 - n * 10);
    }
    draft_ = blog_->AddArticle(notes_, "a-draft", "draft-title", 0, "# Draft heading\n\nsome *text*");
  }
  std::unique_ptr<BlogServer> blog_;
  int64_t notes_ = 0;
  int64_t draft_ = 0;
};

// Uptime monitors and link checkers ask with HEAD: every page answers it as GET does, without
// the body.
TEST_F(PublicPages, HeadAnswersWhatGetWouldWithoutTheBody) {
  for (const char* target : {"/", "/catalog/notes?p=2", "/feed.xml", "/rss.xml", "/sitemap.xml", "/robots.txt",
                             "/api/health", "/login", "/nowhere"}) {
    auto get = blog_->Get(target);
    auto head = Request(blog_->port(), "HEAD", target);
    EXPECT_EQ(head.status, get.status) << target;
    EXPECT_EQ(head.body, "") << target;
    EXPECT_EQ(head.Header("content-type"), get.Header("content-type")) << target;
    EXPECT_EQ(head.Header("content-length"), std::to_string(get.body.size())) << target;
  }
  // The article page counts the view as GET would; its length changes with the count.
  auto head = Request(blog_->port(), "HEAD", "/article/art-03");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_NE(head.Header("content-length"), "");
  EXPECT_EQ(blog_->Scalar("SELECT views FROM bb_blog WHERE ident = 'art-03'"), 1);
}

TEST_F(PublicPages, HomeListsTheCatalogs) {
  auto r = blog_->Get("/");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(Has(r.body, "Notes Catalog"));
  EXPECT_TRUE(Has(r.body, "Empty Catalog"));
  EXPECT_TRUE(Has(r.body, "E2E Blog"));
  EXPECT_EQ(r.Header("content-type"), "text/html; charset=utf-8");
}

// The catalog ids are read first and each catalog after them: when a catalog's row read fails
// in between (the database going away, here a column the read needs), the home page is not
// served with catalogs missing, but answered 503 through the error page, to be tried again.
TEST_F(PublicPages, HomeAnswers503WhenCatalogRowsCannotBeRead) {
  blog_->Exec("ALTER TABLE bb_catalog DROP COLUMN img_url");
  auto r = blog_->Get("/");
  ASSERT_EQ(r.status, 503) << r.body;
  EXPECT_EQ(r.Header("retry-after"), "30");
  EXPECT_TRUE(Has(r.body, "<title>Service Unavailable</title>")) << r.body;
  EXPECT_FALSE(Has(r.body, "Notes Catalog"));
  EXPECT_FALSE(Has(blog_->Log(), "executing \"")) << "a template failed:\n" << blog_->Log();
}

TEST_F(PublicPages, CatalogPaging) {
  struct Case {
    std::string query;
    std::vector<int> shown;  // articles listed (by number), all others absent
  };
  const Case cases[] = {
      {"", {12, 11, 10, 9, 8, 7, 6, 5, 4, 3}},
      {"?limit=5&p=2", {7, 6, 5, 4, 3}},
      {"?limit=5&p=3", {2, 1}},
      {"?p=2", {2, 1}},
      {"?p=99", {2, 1}},           // beyond the last page: the last page
      {"?p=0", {12, 11, 10, 9, 8, 7, 6, 5, 4, 3}},
      {"?p=-4", {12, 11, 10, 9, 8, 7, 6, 5, 4, 3}},
      {"?p=abc", {12, 11, 10, 9, 8, 7, 6, 5, 4, 3}},
      {"?p=99999999999999999999999", {2, 1}},  // too large: the largest number, so the last page
      {"?limit=abc", {12, 11, 10, 9, 8, 7, 6, 5, 4, 3}},
      {"?limit=99999999999999999999999", {12, 11, 10, 9, 8, 7, 6, 5, 4, 3}},
      {"?limit=0", {}},
      {"?limit=-3", {}},
      {"?limit=12", {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"?limit=9223372036854775807&p=2", {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"?limit=1&p=9223372036854775807", {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("/catalog/notes" + c.query);
    auto r = blog_->Get("/catalog/notes" + c.query);
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 500);
    EXPECT_TRUE(Has(r.body, "Notes Catalog"));
    for (int n = 1; n <= 12; ++n) {
      bool expected = std::find(c.shown.begin(), c.shown.end(), n) != c.shown.end();
      EXPECT_EQ(Has(r.body, Title(n)), expected) << Title(n);
    }
    EXPECT_FALSE(Has(r.body, "draft-title"));
  }
  // The pager of a list runs from the newest article.
  const std::string first = blog_->Get("/catalog/notes").body;
  EXPECT_TRUE(Has(first, "<span aria-hidden=\"true\">← Newer</span>")) << first;
  EXPECT_TRUE(Has(first, "<a rel=\"next\" href=\"/catalog/notes?p=2\">Older →</a>")) << first;
  auto empty = blog_->Get("/catalog/empty");
  EXPECT_EQ(empty.status, 200);
}

TEST_F(PublicPages, ArticleCountsViewsAndShowsDraftsByIdent) {
  auto views = [&] { return blog_->Scalar("SELECT views FROM bb_blog WHERE ident = 'art-03'"); };
  ASSERT_EQ(views(), 0);
  for (int i = 0; i < 2; ++i) {
    auto r = blog_->Get("/article/art-03");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(Has(r.body, Title(3)));
    EXPECT_TRUE(Has(r.body, "body of " + Title(3)));
  }
  EXPECT_EQ(views(), 2);

  auto draft = blog_->Get("/article/a-draft");
  ASSERT_EQ(draft.status, 200);
  EXPECT_TRUE(Has(draft.body, "draft-title"));
  // The body is rendered from Markdown.
  EXPECT_TRUE(Has(draft.body, "<em>text</em>"));

  auto before = blog_->Scalar("SELECT SUM(views) FROM bb_blog");
  EXPECT_EQ(blog_->Get("/article/unknown-ident").status, 404);
  EXPECT_EQ(blog_->Scalar("SELECT SUM(views) FROM bb_blog"), before);
}

TEST_F(PublicPages, ArticleWithoutBodyOrCatalogStillRenders) {
  blog_->Exec("DELETE FROM bb_blog_content WHERE id = (SELECT blog_content_id FROM bb_blog WHERE ident = 'art-01')");
  blog_->Exec("UPDATE bb_blog SET catalog_id = 9999 WHERE ident = 'art-02'");
  EXPECT_EQ(blog_->Get("/article/art-01").status, 200);
  EXPECT_EQ(blog_->Get("/article/art-02").status, 200);
}

TEST_F(PublicPages, HostileTextStaysInert) {
  blog_->AddArticle(notes_, "xss", "<script>alert('t')</script>", 1, "<script>alert('b')</script>\n\n[x](javascript:alert(1))");
  auto page = blog_->Get("/article/xss");
  ASSERT_EQ(page.status, 200);
  EXPECT_FALSE(Has(page.body, "<script>alert('t')"));
  EXPECT_FALSE(Has(page.body, "<script>alert('b')"));
  auto list = blog_->Get("/catalog/notes?p=\"><script>alert(9)</script>&limit=5");
  ASSERT_EQ(list.status, 200);
  EXPECT_FALSE(Has(list.body, "<script>alert(9)"));
  auto ident = blog_->Get("/catalog/%3Cscript%3Ealert(8)%3C%2Fscript%3E");
  EXPECT_EQ(ident.status, 404);
  EXPECT_FALSE(Has(ident.body, "<script>alert(8)"));
}

}  // namespace
}  // namespace e2e
