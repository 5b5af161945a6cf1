// Feeds, the sitemap, robots.txt and the link-preview head of article pages, read the way a
// feed reader, a crawler and a preview fetcher read them: over HTTP, parsed with pugixml.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <cstdio>
#include <regex>
#include <set>
#include <string>

#include <pugixml.hpp>

#include "tests/e2e/blog/blog_server.h"

namespace e2e {
namespace feeds_test {  // named: its program compiles several files as one unit

bool Has(const std::string& body, const std::string& text) { return body.find(text) != std::string::npos; }

// The number is zero-padded to two digits, for example 5 gives post-05, so idents sort in number
// order up to 99.
std::string Ident(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "post-%02d", n);
  return buf;
}

// Parses an XML answer; the test fails with the parser's message when it is not well-formed.
::testing::AssertionResult Parse(const std::string& xml, pugi::xml_document& doc) {
  // Passing the size lets pugixml parse the whole body, including any NUL bytes, not just up to
  // the first one. On failure the message carries the parser's description, the byte offset and
  // the full text.
  pugi::xml_parse_result r = doc.load_buffer(xml.data(), xml.size());
  if (r) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << r.description() << " at offset " << r.offset << " of:\n" << xml;
}

// Only direct children with that name are counted, not deeper descendants.
std::size_t Count(pugi::xml_node parent, const char* name) {
  std::size_t n = 0;
  for (pugi::xml_node c = parent.child(name); c; c = c.next_sibling(name)) ++n;
  return n;
}

// Markup, control characters and a CDATA terminator in a title and a body.
const std::string kHostileTitle = "<b>bold</b> & ]]> \x01\x1b end";
const std::string kHostileBody = "First ]]> para with <i>markup</i> & \x02 ctl.\n\nSecond <script>x</script>";

class Feeds : public ::testing::Test {
 protected:
  // Ages are seconds before now, computed as 10000 - n*10. post-01 is 9990 seconds old and post-22
  // is 9780, so higher numbers are newer. The draft, at 5 seconds, is newer than all of them but
  // unpublished. The hostile article, at 20000, is the oldest and is the only one in other.
  void SetUp() override {
    E2E_REQUIRE_DB();
    blog_ = std::make_unique<BlogServer>();
    ASSERT_TRUE(blog_->ok()) << blog_->failure();
    notes_ = blog_->AddCatalog("notes", "Notes", 5);
    other_ = blog_->AddCatalog("other", "Other", 1);
    // Only notes gets an image. The link-preview test relies on this as the fallback og:image and
    // on other having none.
    blog_->Exec("UPDATE bb_catalog SET img_url = '/static/uploads/cat.png' WHERE ident = 'notes'");
    // post-01 is the oldest, post-22 the newest.
    for (int n = 1; n <= 22; ++n)
      blog_->AddArticle(notes_, Ident(n), "Title " + Ident(n), 1,
                        "Intro of **" + Ident(n) + "** & more.\n\nSecond paragraph.", 10000 - n * 10);
    blog_->AddArticle(notes_, "a-draft", "Draft title", 0, "draft body", 5);
    blog_->AddArticle(other_, "hostile", kHostileTitle, 1, kHostileBody, 20000);  // the oldest
  }
  // This is the prefix expected on absolute links when no blog_url is configured. The blog builds
  // it from what the test's client sends.
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(blog_->port()); }

  std::unique_ptr<BlogServer> blog_;
  int64_t notes_ = 0, other_ = 0;
};

// There are 23 published articles, but the feed holds 20, newest first. That runs from post-22
// down to post-03, which leaves out post-02, post-01 and the older hostile article. The newer
// draft is left out too.
TEST_F(Feeds, AtomCarriesTheNewestPublishedArticles) {
  HttpResponse r = blog_->Get("/feed.xml");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("content-type"), "application/atom+xml; charset=utf-8");
  pugi::xml_document doc;
  ASSERT_TRUE(Parse(r.body, doc));
  pugi::xml_node feed = doc.child("feed");
  EXPECT_STREQ(feed.attribute("xmlns").value(), "http://www.w3.org/2005/Atom");
  EXPECT_STREQ(feed.child_value("title"), "E2E Blog");
  EXPECT_FALSE(std::string(feed.child_value("id")).empty());
  EXPECT_STREQ(feed.find_child_by_attribute("link", "rel", "self").attribute("href").value(),
               (Base() + "/feed.xml").c_str());
  EXPECT_STREQ(feed.child("author").child_value("name"), "admin");
  ASSERT_EQ(Count(feed, "entry"), 20u);

  const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  EXPECT_TRUE(std::regex_match(std::string(feed.child_value("updated")), rfc3339)) << feed.child_value("updated");
  pugi::xml_node first = feed.child("entry");
  EXPECT_STREQ(first.child_value("title"), "Title post-22");
  // An entry id is a tag URI made of the host, a date, and the article's numeric id from the
  // database.
  const std::string post22 = std::to_string(blog_->Scalar("SELECT id FROM bb_blog WHERE ident = 'post-22'"));
  EXPECT_TRUE(std::regex_match(std::string(first.child_value("id")),
                               std::regex(R"(tag:127\.0\.0\.1,\d{4}-\d\d-\d\d:article:)" + post22)))
      << first.child_value("id");
  EXPECT_STREQ(first.child("link").attribute("href").value(), (Base() + "/article/post-22").c_str());
  EXPECT_TRUE(std::regex_match(std::string(first.child_value("updated")), rfc3339));
  // The summary is the first paragraph as plain text. The bold markup is gone, and the & comes
  // back from the parser unescaped.
  EXPECT_STREQ(first.child_value("summary"), "Intro of post-22 & more.");
  EXPECT_STREQ(first.child("content").attribute("type").value(), "html");
  // child_value returns the element's text already unescaped once. Finding &amp; in it shows that
  // the HTML was escaped inside the XML rather than pasted in raw.
  EXPECT_TRUE(Has(first.child_value("content"), "<p>Intro of <strong>post-22</strong> &amp; more.</p>"))
      << first.child_value("content");
  EXPECT_FALSE(Has(first.child_value("content"), "<body>")) << "the document wrapper stays out";

  std::set<std::string> titles;
  for (pugi::xml_node e = feed.child("entry"); e; e = e.next_sibling("entry")) titles.insert(e.child_value("title"));
  EXPECT_EQ(titles.count("Draft title"), 0u);
  EXPECT_EQ(titles.count("Title post-01"), 0u) << "older than the newest 20";
  EXPECT_EQ(titles.count("Title post-03"), 1u);
}

TEST_F(Feeds, RssCarriesTheSameArticles) {
  HttpResponse r = blog_->Get("/rss.xml");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("content-type"), "application/rss+xml; charset=utf-8");
  pugi::xml_document doc;
  ASSERT_TRUE(Parse(r.body, doc));
  EXPECT_STREQ(doc.child("rss").attribute("version").value(), "2.0");
  pugi::xml_node channel = doc.child("rss").child("channel");
  EXPECT_STREQ(channel.child_value("title"), "E2E Blog");
  EXPECT_STREQ(channel.child_value("link"), (Base() + "/").c_str());
  EXPECT_STREQ(channel.child_value("description"), "end to end");
  ASSERT_EQ(Count(channel, "item"), 20u);
  pugi::xml_node item = channel.child("item");
  EXPECT_STREQ(item.child_value("link"), (Base() + "/article/post-22").c_str());
  // The guid is a tag URI, not an address, so isPermaLink must be false.
  EXPECT_EQ(std::string(item.child_value("guid")).rfind("tag:127.0.0.1,", 0), 0u) << item.child_value("guid");
  EXPECT_STREQ(item.child("guid").attribute("isPermaLink").value(), "false");
  EXPECT_STREQ(item.child_value("description"), "Intro of post-22 & more.");
  // pubDate uses the day-name, day, month-name form with a zero UTC offset.
  EXPECT_TRUE(std::regex_match(std::string(item.child_value("pubDate")),
                               std::regex(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d \+0000)")))
      << item.child_value("pubDate");
  EXPECT_TRUE(Has(item.child_value("content:encoded"), "<strong>post-22</strong>"));
}

TEST_F(Feeds, ConditionalRequestsGet304WithoutReadingBodies) {
  for (const char* path : {"/feed.xml", "/rss.xml", "/catalog/notes/feed.xml"}) {
    SCOPED_TRACE(path);
    HttpResponse r = blog_->Get(path);
    ASSERT_EQ(r.status, 200);
    std::string etag = r.Header("etag"), lastModified = r.Header("last-modified");
    ASSERT_FALSE(etag.empty());
    ASSERT_FALSE(lastModified.empty());

    // Only log lines written after this point are examined, so the two 304 requests are judged on
    // their own.
    std::size_t logBefore = blog_->Log().size();
    HttpResponse again = blog_->Get(path, {{"If-None-Match", etag}});
    EXPECT_EQ(again.status, 304);
    EXPECT_TRUE(again.body.empty());
    EXPECT_EQ(again.Header("etag"), etag);
    HttpResponse bySince = blog_->Get(path, {{"If-Modified-Since", lastModified}});
    EXPECT_EQ(bySince.status, 304);
    // The statement log (on in the dev run mode) shows what the 304s cost: no body was read.
    std::string during = blog_->Log().substr(logBefore);
    // The request must have touched article rows but never the content table. This shows that the
    // validator was worked out without loading any bodies.
    EXPECT_TRUE(Has(during, "bb_blog")) << "the statement log is expected on: " << during;
    EXPECT_FALSE(Has(during, "bb_blog_content")) << during;

    // An ETag that no longer matches gets the full 200 answer.
    EXPECT_EQ(blog_->Get(path, {{"If-None-Match", "\"stale\""}}).status, 200);
  }

  // A changed title changes the validator (the body timestamp does not move for it).
  std::string etag = blog_->Get("/feed.xml").Header("etag");
  // The title is changed straight in the database so that blog_content_last_update stays where it
  // was.
  blog_->Exec("UPDATE bb_blog SET title = 'Renamed' WHERE ident = 'post-22'");
  HttpResponse changed = blog_->Get("/feed.xml", {{"If-None-Match", etag}});
  EXPECT_EQ(changed.status, 200);
  EXPECT_NE(changed.Header("etag"), etag);
  EXPECT_TRUE(Has(changed.body, "<title>Renamed</title>"));
}

TEST_F(Feeds, CatalogFeedAndUnknownCatalog) {
  HttpResponse r = blog_->Get("/catalog/other/feed.xml");
  ASSERT_EQ(r.status, 200) << r.body;
  pugi::xml_document doc;
  ASSERT_TRUE(Parse(r.body, doc));
  pugi::xml_node feed = doc.child("feed");
  ASSERT_EQ(Count(feed, "entry"), 1u);
  EXPECT_STREQ(feed.child("entry").child("link").attribute("href").value(), (Base() + "/article/hostile").c_str());
  EXPECT_STREQ(feed.find_child_by_attribute("link", "rel", "self").attribute("href").value(),
               (Base() + "/catalog/other/feed.xml").c_str());
  EXPECT_EQ(Count(doc.child("feed"), "entry"), 1u);

  // An unknown catalog's feed answers with the same 404 page, body and content type as the unknown
  // catalog page.
  HttpResponse missing = blog_->Get("/catalog/nope/feed.xml");
  HttpResponse missingPage = blog_->Get("/catalog/nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.Header("content-type"), missingPage.Header("content-type"));
  EXPECT_EQ(missing.body, missingPage.body) << "the blog's own 404 page";
}

// An edit does not make an old article new to a feed reader; a renamed one is the same entry;
// images and links in its body work away from the page.
TEST_F(Feeds, DatesIdsAndLinksAReaderCanTrust) {
  // Written on 6 May 2030 at noon in the database's zone (UTC+8), so the newest; its body changed
  // in 2031.
  blog_->Exec("UPDATE bb_blog SET created = '2030-05-06 12:00:00', blog_content_last_update = 1925089445 "
              "WHERE ident = 'post-22'");
  // Three kinds of link are written into the body. A root-relative image path gets the site
  // prefix. A bare relative link, post-21, resolves under /article/. A fragment-only link, #top,
  // resolves to this article's own address.
  blog_->Exec("UPDATE bb_blog_content SET content = '![chart](/static/uploads/c.png) and [next](post-21) "
              "and [top](#top)' WHERE id = (SELECT blog_content_id FROM bb_blog WHERE ident = 'post-22')");
  const std::string id = std::to_string(blog_->Scalar("SELECT id FROM bb_blog WHERE ident = 'post-22'"));
  const std::string tagId = "tag:127.0.0.1,2030-05-06:article:" + id;

  pugi::xml_document atom;
  ASSERT_TRUE(Parse(blog_->Get("/feed.xml").body, atom));
  pugi::xml_node entry = atom.child("feed").child("entry");
  EXPECT_STREQ(entry.child_value("id"), tagId.c_str());
  // Noon in the database's UTC+8 zone is 04:00 UTC, while the id keeps the date 2030-05-06. The
  // updated time comes from blog_content_last_update, which this test expects as
  // 2031-01-02T03:04:05Z.
  EXPECT_STREQ(entry.child_value("published"), "2030-05-06T04:00:00Z");
  EXPECT_STREQ(entry.child_value("updated"), "2031-01-02T03:04:05Z");
  const std::string content = entry.child_value("content");
  EXPECT_TRUE(Has(content, "src=\"" + Base() + "/static/uploads/c.png\"")) << content;
  EXPECT_TRUE(Has(content, "href=\"" + Base() + "/article/post-21\"")) << content;
  EXPECT_TRUE(Has(content, "href=\"" + Base() + "/article/post-22#top\"")) << content;

  pugi::xml_document rss;
  ASSERT_TRUE(Parse(blog_->Get("/rss.xml").body, rss));
  pugi::xml_node item = rss.child("rss").child("channel").child("item");
  EXPECT_STREQ(item.child_value("pubDate"), "Mon, 06 May 2030 04:00:00 +0000");
  EXPECT_STREQ(item.child_value("guid"), tagId.c_str());
  EXPECT_TRUE(Has(item.child_value("content:encoded"), "src=\"" + Base() + "/static/uploads/c.png\""));

  // Renamed through the editor: a new address, the same entry.
  const std::vector<std::pair<std::string, std::string>> form = {
      {"title", "Title post-22"}, {"ident", "post-22-renamed"}, {"keywords", ""}, {"catalog_id", std::to_string(notes_)},
      {"type", "0"},              {"status", "1"},              {"content", ""}};
  // The rename goes through the editor with an empty content field, which must still succeed.
  // Afterwards the entry keeps its tag id while its link follows the new ident.
  ASSERT_EQ(blog_->PostForm("/me/article/edit?id=" + id, form, BlogServer::Admin()).body, "Edit success");
  ASSERT_TRUE(Parse(blog_->Get("/feed.xml").body, atom));
  entry = atom.child("feed").child("entry");
  EXPECT_STREQ(entry.child_value("id"), tagId.c_str());
  EXPECT_STREQ(entry.child("link").attribute("href").value(), (Base() + "/article/post-22-renamed").c_str());
}

TEST_F(Feeds, HostileTextStaysWellFormed) {
  // The newest, so the blog's own feeds carry it too. U+FFFE is valid UTF-8 the database keeps
  // but a character XML forbids. (Invalid UTF-8 the database refuses; the unit tests cover it.)
  blog_->Exec("UPDATE bb_blog SET created = NOW(), title = CONCAT(title, UNHEX('EFBFBE')) WHERE ident = 'hostile'");
  blog_->Exec("UPDATE bb_blog_content SET content = CONCAT(content, ' tail ', UNHEX('EFBFBE')) "
              "WHERE id = (SELECT blog_content_id FROM bb_blog WHERE ident = 'hostile')");
  for (const char* path : {"/feed.xml", "/rss.xml", "/catalog/other/feed.xml", "/sitemap.xml"}) {
    SCOPED_TRACE(path);
    HttpResponse r = blog_->Get(path);
    ASSERT_EQ(r.status, 200);
    pugi::xml_document doc;
    ASSERT_TRUE(Parse(r.body, doc));
    // A raw ]]> never appears in any answer. The CDATA terminator in the title and body must come
    // out escaped, not inside a CDATA section.
    EXPECT_FALSE(Has(r.body, "]]>"));
  }
  pugi::xml_document doc;
  ASSERT_TRUE(Parse(blog_->Get("/catalog/other/feed.xml").body, doc));
  pugi::xml_node entry = doc.child("feed").child("entry");
  // Both control bytes and the added U+FFFE are removed, while the markup stays as text. The two
  // spaces are left where the controls were, giving "]]>  end".
  EXPECT_STREQ(entry.child_value("title"), "<b>bold</b> & ]]>  end");  // controls dropped, markup kept as text
  // The summary takes the first paragraph only, with tags turned into their text and the control
  // byte gone.
  EXPECT_STREQ(entry.child_value("summary"), "First ]]> para with markup & ctl.");
  EXPECT_TRUE(Has(entry.child_value("content"), "<i>markup</i>"));
}

TEST_F(Feeds, SitemapListsEveryPublicPage) {
  HttpResponse r = blog_->Get("/sitemap.xml");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("content-type"), "application/xml; charset=utf-8");
  pugi::xml_document doc;
  ASSERT_TRUE(Parse(r.body, doc));
  pugi::xml_node set = doc.child("urlset");
  EXPECT_STREQ(set.attribute("xmlns").value(), "http://www.sitemaps.org/schemas/sitemap/0.9");
  std::set<std::string> locs;
  for (pugi::xml_node u = set.child("url"); u; u = u.next_sibling("url")) {
    locs.insert(u.child_value("loc"));
    if (Has(u.child_value("loc"), "/article/")) {
      EXPECT_TRUE(std::regex_match(std::string(u.child_value("lastmod")), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    }
  }
  // There are 26 addresses: the home page, both catalogs, the 22 notes articles and the hostile
  // one. The draft is absent.
  EXPECT_EQ(locs.size(), 1u + 2u + 23u);  // home, two catalogs, 22 + 1 published articles
  EXPECT_EQ(locs.count(Base() + "/"), 1u);
  EXPECT_EQ(locs.count(Base() + "/catalog/notes"), 1u);
  EXPECT_EQ(locs.count(Base() + "/catalog/other"), 1u);
  EXPECT_EQ(locs.count(Base() + "/article/post-01"), 1u);
  EXPECT_EQ(locs.count(Base() + "/article/a-draft"), 0u);
}

// seq_1_to_50001 is a table of MariaDB's sequence engine that yields the numbers 1 to 50001 as
// rows. blog_content_id points past any real content, which the sitemap does not read.
TEST_F(Feeds, SitemapSplitsPastTheFormatsLimit) {
  // 50,001 more published articles (bodies not needed), made by the database in one statement.
  blog_->Exec(
      "INSERT INTO bb_blog (ident, title, keywords, catalog_id, blog_content_id, blog_content_last_update, type, "
      "status, views, created) SELECT CONCAT('bulk-', seq), 't', '', " + std::to_string(other_) +
      ", 1000000 + seq, 0, 0, 1, 0, NOW() - INTERVAL 1 DAY FROM seq_1_to_50001");
  // 50027 addresses is more than the 50000 the sitemap format allows in one file, so the index
  // must list exactly two parts.
  const std::size_t total = 1 + 2 + 23 + 50001;

  HttpResponse index = blog_->Get("/sitemap.xml");
  ASSERT_EQ(index.status, 200);
  pugi::xml_document doc;
  ASSERT_TRUE(Parse(index.body, doc));
  pugi::xml_node root = doc.child("sitemapindex");
  ASSERT_TRUE(root) << index.body.substr(0, 300);
  ASSERT_EQ(Count(root, "sitemap"), 2u);
  std::size_t seen = 0;
  std::set<std::string> locs;
  int n = 0;
  for (pugi::xml_node s = root.child("sitemap"); s; s = s.next_sibling("sitemap")) {
    std::string loc = s.child_value("loc");
    EXPECT_EQ(loc, Base() + "/sitemap.xml?page=" + std::to_string(++n));
    // Each loc is absolute. Cutting off Base() leaves the target path for the test's client, for
    // example /sitemap.xml?page=1.
    HttpResponse part = blog_->Get(loc.substr(Base().size()));
    ASSERT_EQ(part.status, 200);
    pugi::xml_document partDoc;
    ASSERT_TRUE(Parse(part.body, partDoc));
    std::size_t urls = Count(partDoc.child("urlset"), "url");
    EXPECT_LE(urls, 50000u);
    seen += urls;
    for (pugi::xml_node u = partDoc.child("urlset").child("url"); u; u = u.next_sibling("url")) locs.insert(u.child_value("loc"));
  }
  EXPECT_EQ(seen, total);
  // The set's size equals the total, so no address appears in both parts and none is missing.
  EXPECT_EQ(locs.size(), total) << "no address twice, none left out";
  // Pages past the last, page 0, and a non-numeric page all answer 404.
  EXPECT_EQ(blog_->Get("/sitemap.xml?page=3").status, 404);
  EXPECT_EQ(blog_->Get("/sitemap.xml?page=0").status, 404);
  EXPECT_EQ(blog_->Get("/sitemap.xml?page=x").status, 404);
}

TEST_F(Feeds, BuiltInRobotsUnlessOneIsOnDisk) {
  HttpResponse r = blog_->Get("/robots.txt");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(Has(r.body, "User-agent: *\nDisallow: /me\n")) << r.body;
  EXPECT_TRUE(Has(r.body, "Sitemap: " + Base() + "/sitemap.xml\n")) << r.body;

  // A robots.txt written into the working directory replaces the built-in text while the blog
  // keeps running.
  WriteFile(blog_->workdir() / "robots.txt", "User-agent: *\nDisallow: /\n");
  EXPECT_EQ(blog_->Get("/robots.txt").body, "User-agent: *\nDisallow: /\n");
}

TEST_F(Feeds, EveryPageHeadLinksTheFeed) {
  const std::string atom = "<link rel=\"alternate\" type=\"application/atom+xml\" title=\"E2E Blog\" href=\"/feed.xml\">";
  for (const char* path : {"/", "/catalog/notes", "/article/post-05", "/login"}) {
    HttpResponse r = blog_->Get(path);
    ASSERT_EQ(r.status, 200) << path;
    std::string head = r.body.substr(0, r.body.find("</head>"));
    EXPECT_TRUE(Has(head, atom)) << path << "\n" << head;
  }
  HttpResponse admin = blog_->Get("/me", BlogServer::Admin());
  EXPECT_TRUE(Has(admin.body.substr(0, admin.body.find("</head>")), atom));
  // A catalog page also links its own feed, titled with the catalog's name.
  EXPECT_TRUE(Has(blog_->Get("/catalog/notes").body,
                  "<link rel=\"alternate\" type=\"application/atom+xml\" title=\"Notes\" href=\"/catalog/notes/feed.xml\">"));
}

// The description is escaped inside the attribute, so & appears as &amp;.
TEST_F(Feeds, ArticleHeadCarriesLinkPreviews) {
  std::string head = blog_->Get("/article/post-05").body;
  head = head.substr(0, head.find("</head>"));
  const std::string url = Base() + "/article/post-05";
  for (const std::string& tag : {
           "<link rel=\"canonical\" href=\"" + url + "\">",
           std::string("<meta property=\"og:type\" content=\"article\">"),
           std::string("<meta property=\"og:title\" content=\"Title post-05\">"),
           std::string("<meta property=\"og:description\" content=\"Intro of post-05 &amp; more.\">"),
           "<meta property=\"og:url\" content=\"" + url + "\">",
           // No image in the article: the catalog's.
           "<meta property=\"og:image\" content=\"" + Base() + "/static/uploads/cat.png\">",
           std::string("<meta name=\"twitter:card\" content=\"summary_large_image\">"),
           std::string("<meta name=\"description\" content=\"Intro of post-05 &amp; more.\">"),
       })
    EXPECT_TRUE(Has(head, tag)) << tag << "\n" << head;

  // The article's own image wins; without any image there is no og:image.
  blog_->Exec("UPDATE bb_blog_content SET content = 'Text ![pic](/static/uploads/p.png)' "
              "WHERE id = (SELECT blog_content_id FROM bb_blog WHERE ident = 'post-05')");
  // Once the article's body contains an image, og:image points to that image, with the site
  // prefix, instead of the catalog's.
  head = blog_->Get("/article/post-05").body;
  EXPECT_TRUE(Has(head, "<meta property=\"og:image\" content=\"" + Base() + "/static/uploads/p.png\">"));
  // The hostile article has no image, and its catalog, other, has none either. It therefore gets
  // no og:image and a plain summary card, and its <script> text must not leak into the head.
  head = blog_->Get("/article/hostile").body;
  head = head.substr(0, head.find("</head>"));
  EXPECT_FALSE(Has(head, "og:image")) << head;
  EXPECT_TRUE(Has(head, "<meta name=\"twitter:card\" content=\"summary\">"));
  EXPECT_FALSE(Has(head, "<script>"));

  // Pages that are not articles carry none of it.
  EXPECT_FALSE(Has(blog_->Get("/").body, "og:title"));
}

// A request with a Host header the test writes itself.
HttpResponse RawGet(int port, const std::string& target, const std::string& host) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket s(ioc);
  s.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  boost::asio::write(s, boost::asio::buffer(req));
  std::string raw;
  boost::system::error_code ec;
  boost::asio::read(s, boost::asio::dynamic_buffer(raw), ec);
  HttpResponse out;
  // A status line starts "HTTP/1.1 200", so characters 9 to 11 hold the code. Shorter answers keep
  // the HttpResponse default status.
  if (raw.size() > 12) out.status = std::stoi(raw.substr(9, 3));
  std::size_t split = raw.find("\r\n\r\n");
  out.body = split == std::string::npos ? raw : raw.substr(split + 4);
  return out;
}

TEST_F(Feeds, HostileHostHeaderCannotShapeAddresses) {
  int answered = 0;
  for (const std::string host : {"evil.test\"><script>alert(1)</script>", "evil.test/<x>"}) {
    for (const char* path : {"/article/post-05", "/feed.xml", "/robots.txt"}) {
      HttpResponse r = RawGet(blog_->port(), path, host);
      if (r.status != 200) continue;  // refused by the server outright: nothing to shape
      ++answered;
      EXPECT_FALSE(Has(r.body, "<script>alert")) << path << "\n" << r.body.substr(0, 2000);
      EXPECT_FALSE(Has(r.body, "evil.test")) << path;
      EXPECT_TRUE(Has(r.body, "http://localhost/")) << path;
    }
  }
  EXPECT_GT(answered, 0) << "every hostile request was refused, so nothing above was checked";
  // A well-formed host is the request's own address.
  HttpResponse plain = RawGet(blog_->port(), "/robots.txt", "blog.example:8080");
  EXPECT_TRUE(Has(plain.body, "Sitemap: http://blog.example:8080/sitemap.xml")) << plain.body;
}

// A feed made once is answered again as it was, but never past a change to what it shows: a
// body edited behind the blog's back (its time stamp unmoved, so the validator stays), and the
// address a request's Host gives the links.
TEST_F(Feeds, AMadeFeedIsReusedOnlyWhileWhatItShowsIsTheSame) {
  const std::string first = blog_->Get("/feed.xml").body;
  EXPECT_EQ(blog_->Get("/feed.xml").body, first);
  ASSERT_FALSE(Has(first, "rewritten"));

  // The body changes while its time stamp stays put, so the validator is unchanged. A second fetch
  // must still show the new text rather than the earlier feed.
  blog_->Exec("UPDATE bb_blog_content c JOIN bb_blog b ON b.blog_content_id = c.id SET c.content = "
              "'Quietly **rewritten** body.' WHERE b.ident = 'post-22'");
  const std::string edited = blog_->Get("/feed.xml").body;
  EXPECT_TRUE(Has(edited, "rewritten")) << edited.substr(0, 3000);
  EXPECT_TRUE(edited != first) << "the rewritten body is not in the feed";

  // A request naming another host gets links on that host. The normal request after it must get
  // back the earlier feed exactly, with nothing of feeds.example in it.
  HttpResponse elsewhere = RawGet(blog_->port(), "/feed.xml", "feeds.example:8080");
  ASSERT_EQ(elsewhere.status, 200);
  EXPECT_TRUE(Has(elsewhere.body, "http://feeds.example:8080/article/post-22")) << elsewhere.body.substr(0, 2000);
  const std::string again = blog_->Get("/feed.xml").body;
  EXPECT_FALSE(Has(again, "feeds.example"));
  EXPECT_EQ(again, edited);
}

// With blog_url set, its trailing slash is not doubled in links, and a space in an ident is sent
// as %20. The tag authority is the setting's host. Even a request whose Host is evil.test gets the
// configured canonical address.
TEST(FeedsWithBlogUrl, TheSettingWinsOverTheRequest) {
  E2E_REQUIRE_DB();
  BlogServer blog("blog_url = https://blog.example.org/\n");
  ASSERT_TRUE(blog.ok()) << blog.failure();
  int64_t c = blog.AddCatalog("notes", "Notes");
  blog.AddArticle(c, "hello world", "Hello", 1, "Hi there.");
  pugi::xml_document doc;
  ASSERT_TRUE(Parse(blog.Get("/feed.xml").body, doc));
  pugi::xml_node entry = doc.child("feed").child("entry");
  EXPECT_STREQ(entry.child("link").attribute("href").value(), "https://blog.example.org/article/hello%20world");
  EXPECT_EQ(std::string(entry.child_value("id")).rfind("tag:blog.example.org,", 0), 0u) << entry.child_value("id");
  EXPECT_TRUE(Has(blog.Get("/robots.txt").body, "Sitemap: https://blog.example.org/sitemap.xml"));
  EXPECT_TRUE(Has(RawGet(blog.port(), "/article/hello%20world", "evil.test").body,
                  "<link rel=\"canonical\" href=\"https://blog.example.org/article/hello%20world\">"));
}

// A blog that moved to another host keeps its entry ids by naming the old host.
TEST(FeedsWithBlogUrl, EntryIdsKeepTheAuthorityTheyWereGiven) {
  E2E_REQUIRE_DB();
  // feed_id_authority fixes the host inside entry ids, while links follow blog_url. The id's date
  // still comes from the article's created day.
  BlogServer blog("blog_url = https://moved.example.net\nfeed_id_authority = blog.example.org\n");
  ASSERT_TRUE(blog.ok()) << blog.failure();
  const int64_t id = blog.AddArticle(blog.AddCatalog("notes", "Notes"), "hello", "Hello", 1, "Hi there.");
  blog.Exec("UPDATE bb_blog SET created = '2026-03-04 12:00:00' WHERE id = " + std::to_string(id));
  pugi::xml_document doc;
  ASSERT_TRUE(Parse(blog.Get("/feed.xml").body, doc));
  pugi::xml_node entry = doc.child("feed").child("entry");
  EXPECT_EQ(std::string(entry.child_value("id")), "tag:blog.example.org,2026-03-04:article:" + std::to_string(id));
  EXPECT_STREQ(entry.child("link").attribute("href").value(), "https://moved.example.net/article/hello");
}

// A site served in prod without its address takes its absolute links from the requests: the
// log says so once at start, and not when the address is set or in development.
TEST(FeedsWithBlogUrl, ProdWithoutTheAddressWarnsOnceAtStart) {
  E2E_REQUIRE_DB();
  const std::string warning = "blog_url is not set";
  struct Case {
    std::string conf;
    int warnings;
  } cases[] = {
      {"runmode = prod\n", 1},
      {"runmode = prod\nblog_url = https://blog.example.org\n", 0},
      {"runmode = dev\n", 0},
  };
  // Each case starts its own blog. A feed and a page are both served before the log is read, so a
  // warning written per request rather than once at start would be counted more than once.
  for (const auto& c : cases) {
    BlogServer blog(c.conf);
    ASSERT_TRUE(blog.ok()) << blog.failure();
    ASSERT_EQ(blog.Get("/feed.xml").status, 200);
    ASSERT_EQ(blog.Get("/").status, 200);
    const std::string log = blog.Log();
    int seen = 0;
    for (size_t at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1)) ++seen;
    EXPECT_EQ(seen, c.warnings) << c.conf << log;
  }
}

}  // namespace
}  // namespace e2e
