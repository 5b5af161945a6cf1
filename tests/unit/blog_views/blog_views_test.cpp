// The blog's own templates, compiled by the framework's loader from views/ and rendered into their
// layouts with page data shaped like the controllers' (records as maps): every page executes,
// outside text stays inert in each context, and the conditional parts follow the data.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tavro/config.h"
#include "tavro/template.h"
#include "tavro/templatefunc.h"
#include "tavro/tmpl/value.h"

namespace {

using tavro::tmpl::List;
using tavro::tmpl::Map;
using tavro::tmpl::Value;

// Root of the blog's templates; the suite registers it and every render passes it again, so page
// and layout names such as "article/read.html" resolve under the same directory.
const std::string kViews = std::string(TAVRO_SOURCE_DIR) + "/views";
// Outside text that is active in every HTML context: a script element, both quote kinds and an
// ampersand. It is mixed into nearly every user-visible field, so text, attribute, URL and
// textarea escaping are all exercised, and any raw "<script>alert(1)" in output means a field went
// out unescaped.
const std::string kEvil = "<script>alert(1)</script>\"'&";

bool Has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// All tests of the suite share one global configuration and one template registry set up once. The
// static builders return page data as maps with the field names the templates read.
class BlogViews : public ::testing::Test {
 protected:
  // Runs once before the suite. The global configuration is reset so settings left by earlier
  // suites do not leak in, and the function map is filled before the view path is added.
  // AddViewPath returns an error value, so ASSERT_FALSE passes on success.
  static void SetUpTestSuite() {
    tavro::BConfig = tavro::Config{};
    tavro::BConfig.RunMode = "prod";
    tavro::initTplFuncMap();
    ASSERT_FALSE(tavro::AddViewPath(kViews));
  }

  // Layout-level fields every page needs. Title, resume, owner name and notice each carry kEvil.
  // Photos maps an image address to its srcset, width and height, and its srcset also carries
  // kEvil, so the srcset attribute is checked for escaping too.
  static Value Common() {
    Value d;
    d.set("BlogLogo", "/static/img/logo.png");
    d.set("BlogTitle", "Title " + kEvil);
    d.set("BlogResume", "Resume " + kEvil);
    d.set("RootName", "Root " + kEvil);
    d.set("RootEmail", "root@example.invalid");
    d.set("FlagData", "Notice " + kEvil);
    // The sizes of stored catalog images, by address, as the pages with catalog images get them.
    d.set("Photos", Map{{"/static/uploads/usercontents/catalogs/c_1.png",
                         Value(Map{{"Srcset", Value("/static/uploads/c_1.png..480w.png 480w, " + kEvil)},
                                   {"Width", Value(int64_t{480})},
                                   {"Height", Value(int64_t{270})}})}});
    return d;
  }
  // The default image address is the one key in Common's Photos, so pages find stored sizes for
  // it. Passing "" or any other address gives a catalog whose image has no size entry.
  static Value Catalog(int64_t id, const std::string& img = "/static/uploads/usercontents/catalogs/c_1.png") {
    Value c;
    c.set("Id", id);
    c.set("Ident", "cat-" + std::to_string(id));
    c.set("Name", "Catalog " + kEvil);
    c.set("Resume", "About " + kEvil);
    c.set("DisplayOrder", int64_t{0});
    c.set("ImgUrl", img);
    return c;
  }
  // Status 0 is shown as Draft and 1 as Published, as the edit-form test checks. Created and
  // BlogContentLastUpdate both use 1700000000 seconds since the epoch, and BlogContentId repeats
  // the post's id.
  static Value Blog(int64_t id, int64_t catalogId, int8_t status) {
    Value b;
    b.set("Id", id);
    b.set("Ident", "post-" + std::to_string(id));
    b.set("Title", "Post " + kEvil);
    b.set("Keywords", "kw " + kEvil);
    b.set("CatalogId", catalogId);
    b.set("BlogContentId", id);
    b.set("BlogContentLastUpdate", int64_t{1700000000});
    b.set("Type", int8_t{0});
    b.set("Status", status);
    b.set("Views", int64_t{1});
    b.set("Created", Value(tavro::tmpl::TimePoint(std::chrono::seconds(1700000000))));
    return b;
  }

  // The page rendered into `layout` (or alone when it is empty); failures are test failures.
  static std::string Page(const std::string& name, Value data, const std::string& layout) {
    std::string body;
    // On a render error the failure is non-fatal and the partial body is returned, so the caller's
    // checks still run and report what is missing.
    if (tavro::Error err = tavro::ExecuteViewPathTemplate(body, name, kViews, data)) {
      ADD_FAILURE() << name << ": " << err.message();
      return body;
    }
    // Only the login page passes an empty layout and is checked as a whole document on its own.
    if (layout.empty()) return body;
    // The body is marked as HTML so the layout inserts it as markup; as a plain string it would be
    // escaped a second time. data is a by-value copy, so the caller's data is unchanged.
    data.set("LayoutContent", Value::html(body));
    std::string page;
    if (tavro::Error err = tavro::ExecuteViewPathTemplate(page, layout, kViews, data))
      ADD_FAILURE() << layout << " around " << name << ": " << err.message();
    return page;
  }
};

TEST_F(BlogViews, EveryPageRendersWithOutsideTextInert) {
  Value withAdmin = Common();
  withAdmin.set("IsAdmin", true);
  struct Case {
    std::string page, layout;
    Value data;
  };
  // The base is taken by value, so each case starts from its own copy, and a listed key replaces a
  // same-named one from the base.
  auto with = [](Value d, std::initializer_list<std::pair<const char*, Value>> kv) {
    for (const auto& [k, v] : kv) d.set(k, v);
    return d;
  };
  // The cases reach the templates' branches. Catalog and blog lists hold a null Value() between
  // records, and one catalog has an empty image. The read page appears once as a draft with a
  // catalog and once published with empty content and a null catalog. The draft list is shown
  // filled and empty. The search page appears with one result, zero results, a query judged too
  // long, and no query. Result Title and Snippet are HTML values holding <mark>, while Ident and
  // catalog fields carry kEvil.
  const Case cases[] = {
      {"index.html", "layout/default.html", with(withAdmin, {{"Catalogs", List{Catalog(1), Value(), Catalog(2, "")}}, {"PageTitle", "首页"}})},
      {"article/read.html", "layout/default.html",
       with(withAdmin, {{"Blog", Blog(7, 1, 0)}, {"Content", "<p>rendered</p>"}, {"PageTitle", "Post"}, {"Catalog", Catalog(1)}})},
      {"article/read.html", "layout/default.html", with(Common(), {{"Blog", Blog(7, 1, 1)}, {"Content", ""}, {"Catalog", Value()}})},
      {"article/by_catalog.html", "layout/default.html",
       with(withAdmin, {{"Catalog", Catalog(1)}, {"Blogs", List{Blog(1, 1, 1), Value(), Blog(2, 1, 1)}}, {"PageTitle", "C"}})},
      {"article/add.html", "layout/admin.html", with(withAdmin, {{"Catalogs", List{Catalog(1), Value(), Catalog(2)}}, {"IsPost", true}})},
      {"article/edit.html", "layout/admin.html",
       with(withAdmin, {{"Blog", Blog(9, 2, 0)}, {"Content", "text " + kEvil + "</textarea>"}, {"Catalogs", List{Catalog(1), Value(), Catalog(2)}}})},
      {"article/draft.html", "layout/admin.html", with(withAdmin, {{"Blogs", List{Blog(3, 1, 0)}}})},
      {"article/draft.html", "layout/admin.html", with(withAdmin, {{"Blogs", List{}}})},
      {"catalog/add.html", "layout/admin.html", with(withAdmin, {{"IsAddCatalog", true}})},
      {"catalog/edit.html", "layout/admin.html", with(withAdmin, {{"Catalog", Catalog(4)}})},
      {"me/default.html", "layout/admin.html", withAdmin},
      {"login/login.html", "", Common()},
      {"search.html", "layout/default.html",
       with(Common(), {{"Query", kEvil}, {"Searched", true}, {"Total", int64_t{1}}, {"PageTitle", "Search: " + kEvil},
                       {"Results", List{Value(Map{{"Ident", kEvil}, {"Title", Value::html("a <mark>b</mark>")},
                                                  {"Created", Value(tavro::tmpl::TimePoint(std::chrono::seconds(1700000000)))},
                                                  {"CatalogIdent", kEvil}, {"CatalogName", kEvil},
                                                  {"Snippet", Value::html("&lt;x&gt; <mark>b</mark>")}})}}})},
      {"search.html", "layout/default.html",
       with(Common(), {{"Query", kEvil}, {"Searched", true}, {"Total", int64_t{0}}, {"Results", List{}}})},
      {"search.html", "layout/default.html", with(Common(), {{"Query", kEvil}, {"TooLong", int64_t{100}}})},
      {"search.html", "layout/default.html", Common()},
  };
  for (const auto& c : cases) {
    // Page reports its own failures with the page name, so it runs before the trace is pushed.
    std::string html = Page(c.page, c.data, c.layout);
    SCOPED_TRACE(c.page);
    // A closing html tag shows the layout, or the standalone login page, ran to its end. The first
    // 300 characters are printed to show where it stopped.
    EXPECT_TRUE(Has(html, "</html>")) << html.substr(0, 300);
    EXPECT_FALSE(Has(html, "<script>alert(1)")) << "raw outside text";
    EXPECT_FALSE(Has(html, "</textarea>\"'")) << "text area content escaped";
    // The next test shows this marker in src="#ZgotmplZ" for a rejected address, so none of the
    // ordinary data here should produce it.
    EXPECT_FALSE(Has(html, "ZgotmplZ")) << "a value landed in a context it does not fit";
  }
}

TEST_F(BlogViews, ImageAddressesWithForeignSchemesAreNeutralised) {
  Value d = Common();
  // This address is not a key in Photos, so only the scheme check decides what lands in src.
  d.set("Catalogs", List{Catalog(1, "javascript:alert(1)")});
  std::string html = Page("index.html", d, "layout/default.html");
  EXPECT_FALSE(Has(html, "javascript:"));
  EXPECT_TRUE(Has(html, "src=\"#ZgotmplZ\""));
}

// The notice banner depends on the text: "Road works\n" shows it, blank-only text does not.
// Admin-only links depend on IsAdmin alone. The delete link carries id 5 from Catalog(5).
TEST_F(BlogViews, NoticeAndAdministratorPartsFollowTheData) {
  struct Case {
    Value flag;
    bool admin;
    bool notice;
  } cases[] = {
      {"Road works\n", false, true},
      {" \n", false, false},  // white space only: no empty banner
      {"", true, false},
  };
  for (const auto& c : cases) {
    Value d = Common();
    d.set("FlagData", c.flag);
    if (c.admin) d.set("IsAdmin", true);
    d.set("Catalogs", List{Catalog(5)});
    std::string html = Page("index.html", d, "layout/default.html");
    SCOPED_TRACE(std::string(c.flag.str()));
    EXPECT_EQ(Has(html, "class=\"notice\""), c.notice);
    EXPECT_EQ(Has(html, "/me/catalog/del?id=5"), c.admin);
    EXPECT_EQ(Has(html, "href=\"/logout\""), c.admin);
  }
}

// Blog(9, 2, 0) must select catalog 2 and status 0 (Draft), and must not select catalog 1. Its id
// travels in a hidden field, and the draft key differs from the add form's.
TEST_F(BlogViews, EditFormCarriesTheArticleAndSelectsItsCatalogAndStatus) {
  Value d = Common();
  d.set("IsAdmin", true);
  d.set("Blog", Blog(9, 2, 0));
  d.set("Content", "# Heading & more");
  d.set("Catalogs", List{Catalog(1), Catalog(2)});
  std::string html = Page("article/edit.html", d, "layout/admin.html");
  EXPECT_TRUE(Has(html, "<input type=\"hidden\" name=\"id\" value=\"9\">"));
  EXPECT_TRUE(Has(html, "data-draft-key=\"post/edit\""));
  EXPECT_TRUE(Has(html, "<option value=\"2\" selected>"));
  EXPECT_FALSE(Has(html, "<option value=\"1\" selected>"));
  EXPECT_TRUE(Has(html, "<option value=\"0\" selected>Draft</option>"));
  // The ampersand must arrive escaped inside the textarea. Both forms are accepted, so the check
  // does not depend on whether the leading "# " stays.
  EXPECT_TRUE(Has(html, ">Heading &amp; more</textarea>") || Has(html, "># Heading &amp; more</textarea>"));

  // Without a Blog, the add form selects status 1 (Published) by default and has no id field.
  Value add = Common();
  add.set("IsAdmin", true);
  add.set("IsPost", true);
  add.set("Catalogs", List{Catalog(1)});
  std::string empty = Page("article/add.html", add, "layout/admin.html");
  EXPECT_TRUE(Has(empty, "data-draft-key=\"post/new\""));
  EXPECT_TRUE(Has(empty, "action=\"/me/article/add\""));
  EXPECT_TRUE(Has(empty, "<option value=\"1\" selected>Published</option>"));
  EXPECT_FALSE(Has(empty, "name=\"id\""));
}

// The add form requires an image file and has no catalog id. The edit form carries catalog_id 4
// hidden, and its file input lacks the required attribute.
TEST_F(BlogViews, CatalogFormsPostMultipartWithTheirFields) {
  Value add = Common();
  add.set("IsAddCatalog", true);
  std::string a = Page("catalog/add.html", add, "layout/admin.html");
  EXPECT_TRUE(Has(a, "enctype=\"multipart/form-data\" action=\"/me/catalog/add\""));
  EXPECT_TRUE(Has(a, "name=\"img\" type=\"file\" accept=\"image/*\" required"));
  EXPECT_FALSE(Has(a, "catalog_id"));

  Value edit = Common();
  edit.set("Catalog", Catalog(4));
  std::string e = Page("catalog/edit.html", edit, "layout/admin.html");
  EXPECT_TRUE(Has(e, "action=\"/me/catalog/edit\""));
  EXPECT_TRUE(Has(e, "<input type=\"hidden\" name=\"catalog_id\" value=\"4\">"));
  EXPECT_FALSE(Has(e, "accept=\"image/*\" required"));
}

}  // namespace

namespace {

// A ReadingMinutes of 4 prints "4 min read"; 0 prints no reading time at all. Headings pass
// through exactly as given, with no added attributes.
TEST_F(BlogViews, ArticleShowsItsReadingTimeAndHeadingsWithoutIdentifiers) {
  Value d = Common();
  d.set("Blog", Blog(7, 1, 1));
  d.set("Content", "<h2>One</h2>\n<p>a</p>\n<h2>Two</h2>\n<h3>Three</h3>\n");
  d.set("Catalog", Catalog(1));
  d.set("ReadingMinutes", int64_t{4});
  std::string html = Page("article/read.html", d, "layout/default.html");
  EXPECT_TRUE(Has(html, "<span class=\"reading-time\">4 min read</span>"));
  // The rendered document reaches the page as it is: the contents script adds the anchors.
  EXPECT_TRUE(Has(html, "<h2>One</h2>"));
  EXPECT_TRUE(Has(html, "<h3>Three</h3>"));
  // The same data is reused, with only ReadingMinutes changed, so the missing label comes from
  // that field alone.
  d.set("ReadingMinutes", int64_t{0});
  EXPECT_FALSE(Has(Page("article/read.html", d, "layout/default.html"), "min read"));
}

}  // namespace
