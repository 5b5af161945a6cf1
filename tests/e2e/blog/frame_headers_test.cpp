// Every kind of answer carries the framing and referrer headers; allow_embedding opens the public
// pages to frames and never the administrator's side.
#include <gtest/gtest.h>

#include "tests/e2e/blog/blog_server.h"
#include "tests/e2e/blog/samples.h"

namespace e2e {
namespace {

// One request and what must come back: admin picks which framing rule applies, and status is the
// exact code expected.
struct Page {
  std::string name;
  std::string method;
  std::string target;
  bool admin;  // the administrator's side: never framed
  // Headers sent with the request: empty for an anonymous visitor, BlogServer::Admin() for the
  // administrator's pages.
  Headers who;
  int status;
};

// The article id goes only into the edit page's query, so that page finds a stored article and
// answers 200.
std::vector<Page> Pages(int64_t article) {
  const std::string id = std::to_string(article);
  // "/me" appears twice: without the administrator's headers it answers 302, with them 200, and
  // both count as the administrator's side.
  return {
      {"home", "GET", "/", false, {}, 200},
      {"article", "GET", "/article/kept", false, {}, 200},
      {"catalog", "GET", "/catalog/notes", false, {}, 200},
      {"feed", "GET", "/feed.xml", false, {}, 200},
      {"sitemap", "GET", "/sitemap.xml", false, {}, 200},
      {"error page", "GET", "/no/such/page", false, {}, 404},
      {"missing article", "GET", "/article/none", false, {}, 404},
      {"static file", "GET", "/static/site.css", false, {}, 200},
      {"uploaded image", "GET", "/static/uploads/pic.png", false, {}, 200},
      {"static file, HEAD", "HEAD", "/static/site.css", false, {}, 200},
      {"uploaded image, HEAD", "HEAD", "/static/uploads/pic.png", false, {}, 200},
      {"login", "GET", "/login", true, {}, 200},
      {"login redirect", "GET", "/me", true, {}, 302},
      {"logout", "GET", "/logout", true, {}, 302},
      {"administration", "GET", "/me", true, BlogServer::Admin(), 200},
      {"article form", "GET", "/me/article/add", true, BlogServer::Admin(), 200},
      {"article edit", "GET", "/me/article/edit?id=" + id, true, BlogServer::Admin(), 200},
      {"drafts", "GET", "/me/article/draft", true, BlogServer::Admin(), 200},
      {"catalog form", "GET", "/me/catalog/add", true, BlogServer::Admin(), 200},
      {"admin path with an empty segment", "GET", "//me/article/draft", true, BlogServer::Admin(), 200},
      // Routed nowhere, but on the administrator's side all the same.
      {"admin path with a dot segment", "GET", "/me/./article/draft", true, BlogServer::Admin(), 404},
      {"api", "GET", "/api/health", true, {}, 200},
  };
}

// The parameter is the allow_embedding setting; the instantiation below runs it as false
// ("Default") and true ("Allowed").
class FrameHeaders : public ::testing::TestWithParam<bool> {};

TEST_P(FrameHeaders, OnEveryKindOfAnswer) {
  E2E_REQUIRE_DB();
  const bool allowEmbedding = GetParam();
  // Empty configuration text leaves allow_embedding at its default, which the false run checks as
  // DENY everywhere.
  BlogServer blog(allowEmbedding ? "allow_embedding = true\n" : "");
  ASSERT_TRUE(blog.ok()) << blog.failure();
  // The catalog ident "notes" and article ident "kept" are what /catalog/notes and /article/kept
  // ask for, so those pages answer 200.
  int64_t cat = blog.AddCatalog("notes", "Notes");
  int64_t art = blog.AddArticle(cat, "kept", "Kept", 1, "body");
  // Both files exist so the static and upload entries, GET and HEAD alike, answer 200.
  WriteFile(blog.workdir() / "static/site.css", "body { color: black }\n");
  WriteFile(blog.workdir() / "static/uploads/pic.png", SmallPng());

  for (const auto& page : Pages(art)) {
    SCOPED_TRACE(page.name + ": " + page.method + " " + page.target);
    HttpResponse r = Request(blog.port(), page.method, page.target, page.who);
    EXPECT_EQ(r.status, page.status);
    EXPECT_EQ(r.Header("referrer-policy"), "strict-origin-when-cross-origin");
    const std::string csp = r.Header("content-security-policy");
    // For example, with embedding allowed, "login" (admin) still expects DENY while "feed" expects
    // no frame restriction.
    if (!allowEmbedding || page.admin) {
      EXPECT_EQ(r.Header("x-frame-options"), "DENY");
      EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << csp;
    } else {
      // The policy header may still be sent here; only its frame-ancestors directive must be gone.
      EXPECT_EQ(r.Header("x-frame-options"), "");
      EXPECT_EQ(csp.find("frame-ancestors"), std::string::npos) << csp;
    }
    // One header of each, however many rules added to them.
    EXPECT_LE(r.All("x-frame-options").size(), 1u);
    EXPECT_LE(r.All("content-security-policy").size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Embedding, FrameHeaders, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Allowed" : "Default"; });

}  // namespace
}  // namespace e2e
