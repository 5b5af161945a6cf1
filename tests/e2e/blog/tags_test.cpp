// Tags: an article's keywords lead to a page and a feed of the published articles carrying them,
// kept in step with every save, edit and delete made in the administrator's pages.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "tests/e2e/blog/blog_server.h"

namespace e2e {
namespace tags_test {  // named: its program compiles several files as one unit

using Fields = std::vector<std::pair<std::string, std::string>>;

bool Has(const std::string& body, const std::string& text) { return body.find(text) != std::string::npos; }

// Each test gets a fresh server with five articles posted through the administrator's add form, so
// the server's own save path writes the tag rows every test reads.
class Tags : public ::testing::Test {
 protected:
  void SetUp() override {
    E2E_REQUIRE_DB();
    blog_ = std::make_unique<BlogServer>();
    ASSERT_TRUE(blog_->ok()) << blog_->failure();
    notes_ = blog_->AddCatalog("notes", "Notes", 1);
    // Oldest first: go-intro, go-more, hidden (a draft), cn, hostile.
    Add("go-intro", "Go, Databases");
    // Spaces and case differ from go-intro's "Go"; the tests expect both articles under /tag/go,
    // so names are trimmed and compared without case.
    Add("go-more", " go ,Web");
    // Status "0" saves a draft, which tag pages and feeds must leave out.
    Add("hidden", "Go, secret", "0");
    // The two keywords here are separated by a full-width comma, not an ASCII one.
    Add("cn", "数据库，中文");
    // A slash, plus signs, markup and a bare ".." as tag names; later tests expect them escaped,
    // encoded or refused.
    Add("hostile", "C/C++, <b>bold</b>, ..");
  }
  // Title and content derive from the ident, so feed entries can be checked by title, for example
  // "Title of go-more".
  Fields Article(const std::string& ident, const std::string& keywords, const std::string& status = "1") const {
    return {{"title", "Title of " + ident}, {"ident", ident},     {"keywords", keywords}, {"catalog_id", std::to_string(notes_)},
            {"type", "0"},                  {"status", status}, {"content", "text of " + ident}};
  }
  // A failed ASSERT here only returns from this helper; gtest still records the failure and SetUp
  // goes on.
  void Add(const std::string& ident, const std::string& keywords, const std::string& status = "1") {
    ASSERT_EQ(blog_->PostForm("/me/article/add", Article(ident, keywords, status), BlogServer::Admin()).body,
              "Add success");
  }
  // The id goes in the query string, not the form, and the body is returned so the caller decides
  // whether "Edit success" is required.
  std::string Edit(const std::string& ident, const std::string& keywords, const std::string& status = "1") {
    const int64_t id = blog_->Scalar("SELECT id FROM bb_blog WHERE ident = '" + ident + "'");
    return blog_->PostForm("/me/article/edit?id=" + std::to_string(id), Article(ident, keywords, status),
                           BlogServer::Admin())
        .body;
  }
  // The idents listed on a tag page, in order.
  std::vector<std::string> Listed(const std::string& path) {
    HttpResponse r = blog_->Get(path);
    // EXPECT rather than ASSERT, so a wrong status still yields a list for the caller's own check.
    EXPECT_EQ(r.status, 200) << path << "\n" << blog_->Log();
    std::vector<std::string> out;
    for (size_t at = r.body.find("href=\"/article/"); at != std::string::npos;
         at = r.body.find("href=\"/article/", at + 1)) {
      // 15 is the length of href="/article/, so the ident runs from there to the closing quote.
      // Every such link on the page is collected.
      size_t start = at + 15, end = r.body.find('"', start);
      out.push_back(r.body.substr(start, end - start));
    }
    return out;
  }

  std::unique_ptr<BlogServer> blog_;
  int64_t notes_ = 0;
};

TEST_F(Tags, APageListsThePublishedArticlesNewestFirstWhateverTheCase) {
  using List = std::vector<std::string>;
  // The last path decodes to " go ", which must be trimmed like the stored keyword.
  for (const char* path : {"/tag/go", "/tag/Go", "/tag/GO", "/tag/%20go%20"}) {
    SCOPED_TRACE(path);
    // go-more was added after go-intro, so newest first puts it ahead.
    EXPECT_EQ(Listed(path), (List{"go-more", "go-intro"})) << "the draft stays out";
  }
  HttpResponse page = blog_->Get("/tag/go");
  // go-more is the newest carrier, and its keyword " go " trims to lowercase "go".
  EXPECT_TRUE(Has(page.body, "<h1>go</h1>")) << "headed by the spelling of its newest article";
  EXPECT_TRUE(Has(page.body, "2 articles"));
  EXPECT_TRUE(Has(page.body, "href=\"/tag/go/feed.xml\""));
  EXPECT_EQ(Listed("/tag/%E6%95%B0%E6%8D%AE%E5%BA%93"), List{"cn"});
  EXPECT_EQ(Listed("/tag/web"), List{"go-more"});

  // Paged like a catalog.
  EXPECT_EQ(Listed("/tag/go?limit=1&p=2"), List{"go-intro"});
  EXPECT_TRUE(Has(blog_->Get("/tag/go?limit=1").body, "rel=\"next\""));
}

TEST_F(Tags, TheArticlePageLinksItsTags) {
  HttpResponse r = blog_->Get("/article/go-more");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, R"(<a class="tag" href="/tag/go" rel="tag">go</a>)")) << r.body;
  EXPECT_TRUE(Has(r.body, R"(<a class="tag" href="/tag/Web" rel="tag">Web</a>)"));
  HttpResponse hostile = blog_->Get("/article/hostile");
  // The slash is percent-encoded inside the link rather than splitting the path, and the plus
  // signs are HTML-escaped.
  EXPECT_TRUE(Has(hostile.body, R"(href="/tag/C%2FC&#43;&#43;")")) << "a slash stays in the name";
  EXPECT_FALSE(Has(hostile.body, R"(href="/tag/..")")) << "a browser would take it for a step up";
  EXPECT_TRUE(Has(hostile.body, "&lt;b&gt;bold&lt;/b&gt;"));
  EXPECT_FALSE(Has(hostile.body, "<b>bold</b>"));
}

TEST_F(Tags, UnknownAndHostileNamesAnswerThe404PageOrStayInert) {
  const std::string notFound = blog_->Get("/catalog/nope").body;
  // /tag/secret is 404 because its only article is a draft; the last path adds a segment after
  // feed.xml.
  for (const char* path : {"/tag/nope", "/tag/secret", "/tag/%00", "/tag/go%00", "/tag/%F0%9F%98%80", "/tag/",
                           "/tag/%2e%2e%2fetc%2fpasswd", "/tag/..%2F..%2Fconf", "/tag/%3Cscript%3Ealert(1)%3C%2Fscript%3E",
                           "/tag/nope/feed.xml", "/tag/secret/feed.xml", "/tag/C%2FC++/feed.xml/x"}) {
    SCOPED_TRACE(path);
    HttpResponse r = blog_->Get(path);
    EXPECT_EQ(r.status, 404) << r.body.substr(0, 200);
    EXPECT_FALSE(Has(r.body, "<script>alert(1)"));
  }
  // Compared with an unknown catalog's body, so both use the same not-found page.
  EXPECT_EQ(blog_->Get("/tag/nope").body, notFound) << "the blog's own 404 page";

  // Names with markup, slashes and dots are names like any other, shown as text.
  HttpResponse bold = blog_->Get("/tag/%3Cb%3Ebold%3C%2Fb%3E");
  EXPECT_EQ(bold.status, 200);
  EXPECT_TRUE(Has(bold.body, "<h1>&lt;b&gt;bold&lt;/b&gt;</h1>")) << bold.body;
  // In a path a literal + stays a plus, matching the hostile article's "C/C++".
  EXPECT_EQ(Listed("/tag/C%2FC++"), std::vector<std::string>{"hostile"});
  EXPECT_EQ(blog_->Get("/tag/..").status, 404) << "no tag";
}

TEST_F(Tags, TagsFollowEditsAndDeletes) {
  using List = std::vector<std::string>;
  // The old tags are replaced, not added to: exactly one row named "databases" remains, and "go"
  // loses go-intro.
  ASSERT_EQ(Edit("go-intro", "Rust, databases"), "Edit success");
  EXPECT_EQ(Listed("/tag/go"), List{"go-more"});
  EXPECT_EQ(Listed("/tag/rust"), List{"go-intro"});
  EXPECT_EQ(blog_->Scalar("SELECT COUNT(*) FROM bb_blog_tag WHERE tag = 'databases'"), 1);

  // A draft published by an edit appears; one taken back disappears.
  ASSERT_EQ(Edit("hidden", "Go, secret", "1"), "Edit success");
  EXPECT_EQ(Listed("/tag/secret"), List{"hidden"});
  ASSERT_EQ(Edit("hidden", "Go, secret", "0"), "Edit success");
  // hidden is the only carrier of "secret", so once it is a draft again the tag does not exist.
  EXPECT_EQ(blog_->Get("/tag/secret").status, 404);

  const int64_t id = blog_->Scalar("SELECT id FROM bb_blog WHERE ident = 'go-intro'");
  // The delete's answer is not checked; the lines after it show its effect on the tag page and
  // table.
  blog_->Get("/me/article/del?id=" + std::to_string(id), BlogServer::Admin());
  EXPECT_EQ(blog_->Get("/tag/rust").status, 404);
  EXPECT_EQ(blog_->Scalar("SELECT COUNT(*) FROM bb_blog_tag WHERE blog_id = " + std::to_string(id)), 0);
}

TEST_F(Tags, EachTagHasAnAtomFeed) {
  HttpResponse r = blog_->Get("/tag/GO/feed.xml");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("content-type"), "application/atom+xml; charset=utf-8");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_buffer(r.body.data(), r.body.size())) << r.body;
  pugi::xml_node feed = doc.child("feed");
  const std::string base = "http://127.0.0.1:" + std::to_string(blog_->port());
  // The self link is absolute and spelled lowercase even though the request asked for /tag/GO.
  EXPECT_STREQ(feed.find_child_by_attribute("link", "rel", "self").attribute("href").value(),
               (base + "/tag/go/feed.xml").c_str());
  EXPECT_STREQ(feed.child_value("title"), "go · E2E Blog");
  std::vector<std::string> titles;
  // Entries come in the same newest-first order as the tag page.
  for (pugi::xml_node e = feed.child("entry"); e; e = e.next_sibling("entry")) titles.push_back(e.child_value("title"));
  EXPECT_EQ(titles, (std::vector<std::string>{"Title of go-more", "Title of go-intro"}));
  EXPECT_TRUE(Has(blog_->Get("/tag/go").body, R"(type="application/atom+xml" title="go" href="/tag/go/feed.xml")"));
}

}  // namespace tags_test
}  // namespace e2e
