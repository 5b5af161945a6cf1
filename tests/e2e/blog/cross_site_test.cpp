// Data-changing administrator requests that the browser marks as coming from another site are
// turned away to /me and change nothing; same-origin ones and ones without the marks pass.
#include <gtest/gtest.h>

#include "tests/e2e/blog/blog_server.h"

namespace e2e {
namespace {

// Each header set in marks is sent with six administrator requests that would change catalogs or
// articles. Every answer must be a 302 to /me, and the database summary must be unchanged after
// each round.
TEST(BlogCrossSite, ForeignRequestsChangeNothing) {
  E2E_REQUIRE_DB();
  BlogServer blog;
  ASSERT_TRUE(blog.ok()) << blog.failure();
  int64_t cat = blog.AddCatalog("notes", "Notes");
  int64_t art = blog.AddArticle(cat, "kept", "Kept", 1, "body");
  std::string scat = std::to_string(cat), sart = std::to_string(art);

  // The database is summed up as one string of the count and names of catalogs and the count and
  // titles of articles. Any add, edit or delete that got through changes it.
  auto state = [&] {
    return blog.Text("SELECT CONCAT(COUNT(*), ':', GROUP_CONCAT(name)) FROM bb_catalog") + "|" +
           blog.Text("SELECT CONCAT(COUNT(*), ':', GROUP_CONCAT(title)) FROM bb_blog");
  };
  const std::string before = state();

  std::vector<std::pair<std::string, std::string>> article = {
      {"title", "New"}, {"ident", "new"}, {"catalog_id", scat}, {"type", "0"}, {"status", "1"}, {"content", "x"}};
  auto articleEdit = article;
  articleEdit.emplace_back("id", sart);

  // Both same-site and cross-origin are turned away, as well as cross-site. A cross-site mark is
  // refused even with an Origin matching the blog's own port, and an Origin of null or of another
  // host is refused without any Sec-Fetch-Site.
  const Headers marks[] = {
      {{"Sec-Fetch-Site", "cross-site"}},
      {{"Sec-Fetch-Site", "same-site"}},
      {{"Sec-Fetch-Site", "cross-origin"}},
      {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "http://127.0.0.1:" + std::to_string(blog.port())}},
      {{"Origin", "http://evil.example"}},
      {{"Origin", "null"}},
      {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "http://evil.example"}},
  };
  for (const auto& mark : marks) {
    // Only the first header of each set names the case in the failure trace.
    SCOPED_TRACE(mark.front().first + ": " + mark.front().second);
    std::vector<HttpResponse> answers;
    answers.push_back(blog.Get("/me/catalog/del?id=" + scat, BlogServer::Admin(mark)));
    answers.push_back(blog.Get("/me/article/del?id=" + sart, BlogServer::Admin(mark)));
    answers.push_back(blog.PostForm("/me/article/add", article, BlogServer::Admin(mark)));
    answers.push_back(blog.PostForm("/me/article/edit", articleEdit, BlogServer::Admin(mark)));
    Multipart cm;
    // The image here is not a real picture. The state check afterwards shows the catalog was never
    // added either way.
    cm.Field("name", "Evil").Field("ident", "evil").File("img", "a.png", "x");
    answers.push_back(blog.PostMultipart("/me/catalog/add", cm, BlogServer::Admin(mark)));
    answers.push_back(blog.PostForm("/me/catalog/edit", {{"catalog_id", scat}, {"name", "Evil"}, {"ident", "evil"}},
                                    BlogServer::Admin(mark)));
    for (const auto& r : answers) {
      EXPECT_EQ(r.status, 302);
      EXPECT_EQ(r.Header("location"), "/me");
    }
    EXPECT_EQ(state(), before);
  }

  // Pages that only show data are not refused.
  EXPECT_EQ(blog.Get("/me/article/draft", BlogServer::Admin({{"Sec-Fetch-Site", "cross-site"}})).status, 200);
  // Same-origin marks pass.
  auto own = blog.PostForm("/me/catalog/edit", {{"catalog_id", scat}, {"name", "Mine"}, {"ident", "notes"}},
                           BlogServer::Admin({{"Sec-Fetch-Site", "same-origin"},
                                              {"Origin", "http://127.0.0.1:" + std::to_string(blog.port())}}));
  EXPECT_EQ(own.body, "Edit success");
  // A Sec-Fetch-Site of none also passes. This delete runs last because it removes the article
  // that the rounds above depended on.
  auto del = blog.Get("/me/article/del?id=" + sart, BlogServer::Admin({{"Sec-Fetch-Site", "none"}}));
  EXPECT_EQ(del.body, "Del success");
}

}  // namespace
}  // namespace e2e
