// The article search over HTTP: English and Chinese words, drafts left out, paging, escaping,
// hostile queries, and the index following saves, edits and deletes. The articles are written
// into a database made by db/schema.sql before the blog first starts on it, so every test also
// shows that articles older than the search are indexed on the way up.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/e2e/blog/blog_server.h"

namespace e2e {
namespace search_test {  // named: its program compiles several files as one unit

using Fields = std::vector<std::pair<std::string, std::string>>;

bool Has(const std::string& body, const std::string& text) { return body.find(text) != std::string::npos; }

size_t Occurrences(const std::string& body, const std::string& text) {
  size_t n = 0;
  for (size_t at = body.find(text); at != std::string::npos; at = body.find(text, at + text.size())) ++n;
  return n;
}

std::string Encoded(const std::string& q) { return FormEncode({{"q", q}}); }

class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    E2E_REQUIRE_DB();
    blog_ = std::make_unique<BlogServer>("", Database{}, [this](BlogServer& b) {
      notes_ = b.AddCatalog("notes", "Notes Catalog", 1);
      b.AddArticle(notes_, "go-intro", "Learning Go", 1,
                   "# Start\n\nGo is a small *language* for servers.\n\nMore text about compilers.", 300);
      b.Exec("UPDATE bb_blog SET keywords = 'kwonly tooling' WHERE ident = 'go-intro'");
      b.AddArticle(notes_, "zh", "中文文章", 1, "我们今天学习全文搜索，这个功能很重要。", 200);
      b.AddArticle(notes_, "secret", "Secret plans", 0, "needle in a draft", 100);
      b.AddArticle(notes_, "marked", "<b>Bold</b> & \"quoted\" escapeword", 1,
                   "escapeword: 1 < 2 & \"x\" <i>y</i> 'z'", 50);
      for (int n = 1; n <= 12; ++n) {
        char ident[16];
        std::snprintf(ident, sizeof ident, "p-%02d", n);
        b.AddArticle(notes_, ident, std::string("Paged ") + ident, 1, "pagingword " + std::string(ident), 1000 - n);
      }
    });
    ASSERT_TRUE(blog_->ok()) << blog_->failure();
  }
  HttpResponse Find(const std::string& q, const std::string& more = "") {
    return blog_->Get("/search?" + Encoded(q) + more);
  }
  // The idents of the articles a result page lists, in order.
  static std::vector<std::string> Listed(const std::string& body) {
    std::vector<std::string> out;
    const std::string mark = "<h2><a href=\"/article/";
    for (size_t at = body.find(mark); at != std::string::npos; at = body.find(mark, at + 1)) {
      size_t from = at + mark.size();
      out.push_back(body.substr(from, body.find('"', from) - from));
    }
    return out;
  }

  std::unique_ptr<BlogServer> blog_;
  int64_t notes_ = 0;
};

TEST_F(Search, ArticlesWrittenBeforeTheSearchAreIndexedAtStart) {
  EXPECT_EQ(blog_->Scalar("SELECT COUNT(*) FROM bb_blog_search"), blog_->Scalar("SELECT COUNT(*) FROM bb_blog"));
  EXPECT_TRUE(Has(blog_->Log(), "search index: 16 articles indexed")) << blog_->Log();
}

TEST_F(Search, FindsEnglishWordsInTitlesKeywordsAndText) {
  struct Case {
    std::string q;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"language", {"go-intro"}},
      {"LEARNING", {"go-intro"}},               // any case
      {"kwonly", {"go-intro"}},                 // keywords
      {"go", {"go-intro"}},                     // a two-letter word
      {"language compilers", {"go-intro"}},     // every word, anywhere in the article
      {"language pagingword", {}},              // every word is needed
      {"lang", {}},                             // whole words only
      {"needle", {}},                           // a draft's text
      {"secret", {}},                           // a draft's title
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.q);
    auto r = Find(c.q);
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
    EXPECT_EQ(Listed(r.body), c.found);
    if (c.found.empty()) {
      EXPECT_TRUE(Has(r.body, "No articles found")) << r.body;
    }
  }
  // Title, catalog, date and the snippet with the words marked; the query stays in the field.
  auto r = Find("language");
  EXPECT_TRUE(Has(r.body, "Learning Go"));
  EXPECT_TRUE(Has(r.body, "<a href=\"/catalog/notes\">Notes Catalog</a>")) << r.body;
  // Dated as the article's own page dates it (the database's times are in its connection's zone).
  const std::string page = blog_->Get("/article/go-intro").body;
  const size_t at = page.find("<time datetime=\"");
  ASSERT_NE(at, std::string::npos);
  const std::string day = page.substr(at + 16, 10);
  EXPECT_TRUE(Has(r.body, "<time datetime=\"" + day + "\">")) << day << "\n" << r.body;
  EXPECT_TRUE(Has(r.body, "Go is a small <mark>language</mark> for servers.")) << r.body;
  EXPECT_TRUE(Has(r.body, "name=\"q\" value=\"language\""));
}

TEST_F(Search, FindsChineseWords) {
  struct Case {
    std::string q;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"搜索", {"zh"}},          // a two-character word inside a sentence
      {"中文", {"zh"}},          // in the title
      {"学习全文", {"zh"}},      // a longer run: each of its pairs
      {"全文 功能", {"zh"}},     // two words
      {"搜查", {}},
      {"文章 language", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.q);
    auto r = Find(c.q);
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
    EXPECT_EQ(Listed(r.body), c.found);
  }
  EXPECT_TRUE(Has(Find("搜索").body, "学习全文<mark>搜索</mark>，这个功能"));
}

TEST_F(Search, PagesTenResultsAtATime) {
  struct Case {
    std::string more;
    size_t listed;
  };
  const Case cases[] = {{"", 10}, {"&p=2", 2}, {"&p=99", 2}, {"&p=0", 10}, {"&p=abc", 10}};
  std::vector<std::string> all;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.more);
    auto r = Find("pagingword", c.more);
    ASSERT_EQ(r.status, 200);
    auto listed = Listed(r.body);
    EXPECT_EQ(listed.size(), c.listed);
    EXPECT_TRUE(Has(r.body, "12 articles found"));
    if (c.more.empty() || c.more == "&p=2") all.insert(all.end(), listed.begin(), listed.end());
  }
  // Every match once over the two pages; the links keep the query.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::unique(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.size(), 12u);
  const std::string first = Find("pagingword").body;
  EXPECT_TRUE(Has(first, "<a rel=\"next\" href=\"/search?p=2&amp;q=pagingword\">More →</a>")) << first;
  EXPECT_TRUE(Has(first, "<span aria-hidden=\"true\">← Better matches</span>")) << first;
}

TEST_F(Search, TitlesSnippetsAndTheQueryAreEscaped) {
  auto r = Find("escapeword");
  ASSERT_EQ(r.status, 200);
  ASSERT_EQ(Listed(r.body), std::vector<std::string>{"marked"});
  EXPECT_TRUE(Has(r.body, "&lt;b&gt;Bold&lt;/b&gt; &amp; &#34;quoted&#34; <mark>escapeword</mark>")) << r.body;
  EXPECT_TRUE(Has(r.body, "<mark>escapeword</mark>: 1 &lt; 2 &amp; &#34;x&#34;")) << r.body;
  EXPECT_FALSE(Has(r.body, "<b>Bold"));

  auto markup = Find("\"><script>alert(1)</script>");
  ASSERT_EQ(markup.status, 200);
  EXPECT_FALSE(Has(markup.body, "<script>alert(1)")) << markup.body;
  EXPECT_TRUE(Has(markup.body, "&lt;script&gt;alert(1)&lt;/script&gt;")) << markup.body;
}

// Whatever the query, a results page or a clear 400, never a failure of the server or the
// database.
TEST_F(Search, HostileQueriesGetAPageOrA400) {
  struct Case {
    std::string what;
    std::string target;
    int status;
    std::string says;
  };
  const std::string longWords(10 * 1024, 'a');
  std::string tenKb;
  while (tenKb.size() < 10 * 1024) tenKb += "go ";
  std::string chinese100, chinese101;
  for (int i = 0; i < 100; ++i) chinese100 += "搜";
  chinese101 = chinese100 + "索";
  const Case cases[] = {
      {"no q", "/search", 200, "Type a few words"},
      {"empty", "/search?q=", 200, "Type a few words"},
      {"blanks", "/search?" + Encoded("   "), 200, "Type a few words"},
      {"operators only", "/search?" + Encoded("+-*\"()~<>@"), 200, "Type a few words"},
      {"operators around words", "/search?" + Encoded("+go -\"language\" (x*) ~y <z> @3"), 200, "No articles found"},
      {"an unclosed quote", "/search?" + Encoded("\"language"), 200, "<mark>language</mark>"},
      {"SQL", "/search?" + Encoded("x' OR '1'='1"), 200, "No articles found"},
      {"10 KB of words", "/search?" + Encoded(tenKb), 400, "too long"},
      {"one 10 KB word", "/search?q=" + longWords, 400, "too long"},
      {"100 Chinese characters", "/search?" + Encoded(chinese100), 200, "No articles found"},
      {"101 Chinese characters", "/search?" + Encoded(chinese101), 400, "too long"},
      {"four-byte characters", "/search?" + Encoded("\xF0\x9F\x98\x80 language \xF0\xA0\x80\x80"), 200,
       "<mark>language</mark>"},
      {"four-byte characters only", "/search?" + Encoded("\xF0\x9F\x98\x80"), 200, "Type a few words"},
      {"invalid UTF-8", "/search?q=%FF%FEgo%E4%B8", 200, "href=\"/article/go-intro\""},
      {"a NUL byte", "/search?q=go%00language", 200, "href=\"/article/go-intro\""},
      {"q twice", "/search?q=language&q=zzz", 200, "Learning Go"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = blog_->Get(c.target);
    EXPECT_EQ(r.status, c.status) << r.body.substr(0, 500);
    EXPECT_TRUE(Has(r.body, c.says)) << r.body;
    EXPECT_EQ(r.Header("content-type"), "text/html; charset=utf-8");
  }
  EXPECT_FALSE(Has(blog_->Log(), "Error 1")) << blog_->Log();
}

TEST_F(Search, TheIndexFollowsSavesEditsAndDeletes) {
  auto found = [&](const std::string& q) { return Listed(Find(q).body); };
  const std::vector<std::string> fresh = {"fresh"};
  const std::vector<std::string> none;
  Fields article = {{"title", "Fresh title"}, {"ident", "fresh"},        {"keywords", "k1"},
                    {"catalog_id", std::to_string(notes_)},              {"type", "0"},
                    {"status", "1"},        {"content", "alphaword text"}};
  ASSERT_EQ(blog_->PostForm("/me/article/add", article, BlogServer::Admin()).body, "Add success");
  EXPECT_EQ(found("alphaword"), fresh);
  const std::string id = std::to_string(blog_->Scalar("SELECT id FROM bb_blog WHERE ident = 'fresh'"));

  auto edit = [&](const std::string& key, const std::string& value) {
    for (auto& kv : article)
      if (kv.first == key) kv.second = value;
    Fields form = article;
    form.emplace_back("id", id);
    ASSERT_EQ(blog_->PostForm("/me/article/edit", form, BlogServer::Admin()).body, "Edit success");
  };
  edit("content", "betaword text");
  EXPECT_EQ(found("alphaword"), none);
  EXPECT_EQ(found("betaword"), fresh);
  // An edit without a text keeps the text and re-indexes the title and keywords.
  edit("content", "");
  edit("title", "Renamed gammaword");
  edit("keywords", "deltaword");
  EXPECT_EQ(found("gammaword"), fresh);
  EXPECT_EQ(found("deltaword"), fresh);
  EXPECT_EQ(found("betaword"), fresh);
  EXPECT_EQ(found("fresh"), none);
  // Made a draft, it leaves the results; published again, it is back.
  edit("status", "0");
  EXPECT_EQ(found("betaword"), none);
  edit("status", "1");
  EXPECT_EQ(found("betaword"), fresh);
  // Viewing the article changes nothing of it.
  ASSERT_EQ(blog_->Get("/article/fresh").status, 200);
  EXPECT_EQ(found("gammaword"), fresh);

  ASSERT_EQ(blog_->Get("/me/article/del?id=" + id, BlogServer::Admin()).status, 200);
  EXPECT_EQ(found("betaword"), none);
  EXPECT_EQ(blog_->Scalar("SELECT COUNT(*) FROM bb_blog_search WHERE blog_id = " + id), 0);
  EXPECT_EQ(blog_->Scalar("SELECT COUNT(*) FROM bb_blog_terms WHERE blog_id = " + id), 0);
}

TEST_F(Search, TheHeaderOfPublicPagesHasASearchForm) {
  for (const char* target : {"/", "/catalog/notes", "/article/go-intro", "/search?q=go"}) {
    auto r = blog_->Get(target);
    ASSERT_EQ(r.status, 200) << target;
    EXPECT_TRUE(Has(r.body, "<form class=\"search-box\" role=\"search\" action=\"/search\" method=\"get\">")) << target;
    EXPECT_TRUE(Has(r.body, "name=\"q\"")) << target;
  }
}

}  // namespace search_test
}  // namespace e2e
