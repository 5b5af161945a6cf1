// Markup and script in every field that reaches a page stay inert in each template context
// (text, attribute, URL, the title and textarea elements), and SQL metacharacters in idents and
// parameters are data, never statement text.
#include <gtest/gtest.h>

#include "tests/e2e/blog/blog_server.h"
#include "tests/e2e/blog/samples.h"

namespace e2e {
namespace hostile_markup_test {  // named: its program compiles several files as one unit

using Fields = std::vector<std::pair<std::string, std::string>>;

bool Has(const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; }

// A marker followed by everything that breaks out of a text, attribute or URL context.
std::string Payload(const std::string& marker) {
  return marker + R"("'><script>alert(1)</script><img src=x onerror=alert(1)>)";
}
// The same without a slash, for idents that name a page in the path.
std::string IdentPayload(const std::string& marker) { return marker + R"("'><svg onload=alert(1)> x)"; }

std::string PathEscape(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Each marker is shown on the page, and never followed by a character that would end the
// context it was printed in; no live element of the payloads is there.
void ExpectInert(const std::string& page, const std::vector<std::string>& shown, const std::vector<std::string>& all) {
  for (const auto& m : shown) EXPECT_TRUE(Has(page, m)) << m << " does not reach the page";
  for (const auto& m : all) {
    for (std::size_t at = page.find(m); at != std::string::npos; at = page.find(m, at + 1)) {
      char next = at + m.size() < page.size() ? page[at + m.size()] : '\0';
      EXPECT_EQ(std::string_view("\"'<>").find(next), std::string_view::npos)
          << m << " breaks out: " << page.substr(at > 80 ? at - 80 : 0, 200);
    }
  }
  EXPECT_FALSE(Has(page, "<script>alert"));
  EXPECT_FALSE(Has(page, "<img src=x onerror"));
  EXPECT_FALSE(Has(page, "<svg onload"));
}

TEST(BlogHostileMarkup, FieldsStayInertInEveryContext) {
  E2E_REQUIRE_DB();
  BlogServer blog;
  ASSERT_TRUE(blog.ok()) << blog.failure();
  const std::string catIdent = IdentPayload("MkCatIdent"), artIdent = IdentPayload("MkArtIdent");
  const std::vector<std::string> all = {"MkCatName", "MkCatIdent", "MkCatResume", "MkArtTitle", "MkArtIdent",
                                        "MkKeywords", "MkDraft",   "MkFlag",      "MkQuery",    "MkContent"};
  WriteFile(blog.workdir() / "flag", Payload("MkFlag"));

  Multipart cm;
  cm.Field("name", Payload("MkCatName")).Field("ident", catIdent).Field("resume", Payload("MkCatResume"));
  cm.File("img", "cover.png", SmallPng());
  ASSERT_EQ(blog.PostMultipart("/me/catalog/add", cm, BlogServer::Admin()).body, "Add success");
  std::string catId = std::to_string(blog.Scalar("SELECT id FROM bb_catalog"));
  // The cover's address is built from the ident, so it carries the payload into a src attribute.
  ASSERT_TRUE(Has(blog.Text("SELECT img_url FROM bb_catalog"), "MkCatIdent"));

  auto article = [&](const std::string& title, const std::string& ident, const std::string& status) {
    return Fields{{"title", title},        {"ident", ident},       {"keywords", Payload("MkKeywords")},
                  {"catalog_id", catId},  {"type", "0"},          {"status", status},
                  {"content", "</textarea>MkContent\"'><b>plain</b>"}};
  };
  ASSERT_EQ(blog.PostForm("/me/article/add", article(Payload("MkArtTitle"), artIdent, "1"), BlogServer::Admin()).body,
            "Add success");
  ASSERT_EQ(blog.PostForm("/me/article/add", article("Second", "second", "1"), BlogServer::Admin()).body,
            "Add success");
  ASSERT_EQ(blog.PostForm("/me/article/add", article(Payload("MkDraft"), "draft", "0"), BlogServer::Admin()).body,
            "Add success");
  std::string artId = std::to_string(blog.Scalar("SELECT id FROM bb_blog WHERE title LIKE 'MkArtTitle%'"));

  struct Page {
    std::string target;
    bool admin;
    std::vector<std::string> shown;
  };
  const std::string catalogPath = "/catalog/" + PathEscape(catIdent);
  const Page pages[] = {
      {"/", false, {"MkCatName", "MkCatIdent", "MkCatResume", "MkFlag"}},
      {"/", true, {"MkCatName", "MkCatIdent", "MkCatResume", "MkFlag"}},
      // limit=1 gives a paginator whose links echo the path and the query.
      {catalogPath + "?limit=1&q=" + PathEscape(Payload("MkQuery")) + "&" + PathEscape(Payload("MkQuery")) + "=1",
       false,
       {"MkCatName", "MkCatIdent", "MkCatResume", "MkArtTitle", "MkArtIdent", "MkKeywords", "MkFlag", "MkQuery"}},
      {catalogPath, true, {"MkCatName", "MkCatIdent", "MkArtTitle", "MkArtIdent"}},
      {"/article/" + PathEscape(artIdent), false, {"MkArtTitle", "MkKeywords", "MkCatName", "MkCatIdent", "MkFlag"}},
      {"/article/" + PathEscape(artIdent), true, {"MkArtTitle", "MkKeywords", "MkCatName", "MkCatIdent"}},
      {"/me/article/edit?id=" + artId, true, {"MkArtTitle", "MkArtIdent", "MkKeywords", "MkCatName", "MkContent"}},
      {"/me/article/add", true, {"MkCatName"}},
      {"/me/catalog/edit?id=" + catId, true, {"MkCatName", "MkCatIdent", "MkCatResume"}},
      {"/me/article/draft", true, {"MkDraft"}},
      {"/me", true, {}},
      {"/login", false, {}},
  };
  for (const auto& p : pages) {
    SCOPED_TRACE(p.target + (p.admin ? " (administrator)" : ""));
    auto r = blog.Get(p.target, p.admin ? BlogServer::Admin() : Headers{});
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
    EXPECT_EQ(r.Header("content-type"), "text/html; charset=utf-8");
    ExpectInert(r.body, p.shown, all);
  }
}

TEST(BlogHostileSql, MetacharactersAreDataNotStatements) {
  E2E_REQUIRE_DB();
  BlogServer blog;
  ASSERT_TRUE(blog.ok()) << blog.failure();
  int64_t notes = blog.AddCatalog("notes", "Notes");
  blog.AddArticle(notes, "plain-two", "Plain two", 1, "body");

  // Idents and titles full of metacharacters are stored as sent and found again by them.
  const std::string catIdent = R"(c'"\%_;--)", artIdent = R"(a'"\%_;-- OR 1=1)";
  const std::string title = "Robert'); DROP TABLE bb_blog;--";
  Multipart cm;
  cm.Field("name", "Meta'\"\\").Field("ident", catIdent).File("img", "a.png", "x");
  ASSERT_EQ(blog.PostMultipart("/me/catalog/add", cm, BlogServer::Admin()).body, "Add success");
  std::string catId = std::to_string(blog.Scalar("SELECT id FROM bb_catalog WHERE ident <> 'notes'"));
  Fields article = {{"title", title}, {"ident", artIdent},  {"keywords", "k' OR '1'='1"}, {"catalog_id", catId},
                    {"type", "0"},    {"status", "1"},      {"content", "x'); DELETE FROM bb_catalog; --"}};
  ASSERT_EQ(blog.PostForm("/me/article/add", article, BlogServer::Admin()).body, "Add success");
  EXPECT_EQ(blog.Scalar("SELECT COUNT(*) FROM bb_blog WHERE title = 'Robert''); DROP TABLE bb_blog;--'"), 1);
  auto byIdent = blog.Get("/article/" + PathEscape(artIdent));
  EXPECT_EQ(byIdent.status, 200);
  EXPECT_TRUE(Has(byIdent.body, "Robert&#39;); DROP TABLE bb_blog;--"));
  auto catalog = blog.Get("/catalog/" + PathEscape(catIdent));
  EXPECT_EQ(catalog.status, 200);
  EXPECT_TRUE(Has(catalog.body, "Robert&#39;); DROP TABLE bb_blog;--"));

  const int64_t blogs = blog.Scalar("SELECT COUNT(*) FROM bb_blog");
  const int64_t catalogs = blog.Scalar("SELECT COUNT(*) FROM bb_catalog");
  struct Case {
    std::string target;
    int status;
    std::string body;  // exact body when not empty
  };
  const Case lookups[] = {
      {"/article/'%20OR%20'1'='1", 404, ""},
      {"/article/x'%20OR%201=1%20--%20", 404, ""},
      {"/article/%25", 404, ""},          // a LIKE wildcard matches nothing
      {"/article/plain_two", 404, ""},    // nor does an underscore
      {"/article/plain%25", 404, ""},
      {"/catalog/%25", 404, ""},
      {"/catalog/n_tes", 404, ""},
      {"/catalog/notes'%20--%20", 404, ""},
      {"/catalog/notes?p=1'%20OR%20'1'='1&limit=1);%20DROP%20TABLE%20bb_blog;--", 200, ""},
      {"/catalog/notes?limit=1%20OR%201=1", 200, ""},
      {"/me/article/edit?id=1%20OR%201=1", 400, ""},
      {"/me/article/del?id=0%20OR%201=1", 400, ""},
      {"/me/catalog/del?id=1;DELETE%20FROM%20bb_catalog", 200, "param id should be digit"},
      {"/me/catalog/edit?id=1'", 200, "param id should be digit"},
  };
  for (const auto& c : lookups) {
    SCOPED_TRACE(c.target);
    auto r = blog.Get(c.target, BlogServer::Admin());
    EXPECT_EQ(r.status, c.status) << r.body.substr(0, 300);
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    }
  }
  const Fields logins[] = {
      {{"name", "admin' --"}, {"password", "x"}},
      {{"name", "' OR '1'='1"}, {"password", "' OR '1'='1"}},
      {{"name", kRootName}, {"password", "' OR '1'='1"}},
  };
  for (const auto& f : logins) {
    auto r = blog.PostForm("/login", f);
    EXPECT_NE(r.body, "login success");
    EXPECT_TRUE(r.All("set-cookie").empty());
  }
  EXPECT_EQ(blog.Scalar("SELECT COUNT(*) FROM bb_blog"), blogs);
  EXPECT_EQ(blog.Scalar("SELECT COUNT(*) FROM bb_catalog"), catalogs);
  EXPECT_EQ(blog.Scalar("SELECT views FROM bb_blog WHERE ident = 'plain-two'"), 0);
}

}  // namespace
}  // namespace e2e
