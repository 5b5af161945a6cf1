/*
 * Checks the paginator that NewPaginator builds from a request, a per-page count and an item
 * count. It covers the nine-page window, how the current page is read from the query or form and
 * clamped, counts and offsets, caching of first answers, links that rewrite only the p parameter,
 * and calls made from a template. Every test builds its request with MakeRequest and reads results
 * through the returned pointer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavro/http/request.h"
#include "tavro/tmpl/template.h"
#include "util/paginator.h"

namespace {

using util::paginator::NewPaginator;
using Pages = std::vector<std::int64_t>;

// Fills only the method, the raw target and the URL parsed from that same target; the paginator
// finds p there, or in Body as FormBodyAlsoCarriesThePage shows.
tavro::http::Request MakeRequest(const std::string& uri) {
  tavro::http::Request r;
  r.Method = "GET";
  r.RequestURI = uri;
  r.URL = *tavro::http::ParseRequestTarget(uri);
  return r;
}

// Inclusive at both ends, so Range(1, 9) holds nine pages.
Pages Range(std::int64_t from, std::int64_t to) {
  Pages p;
  for (std::int64_t i = from; i <= to; ++i) p.push_back(i);
  return p;
}

struct WindowCase {
  std::int64_t items;
  std::int64_t page;
  Pages window;
};

// At 10 per page, 200 items make 20 pages. The window keeps the current page four from each edge
// where it can: page 10 gives 6..14. It stays at 1..9 up to page 5 and is pinned to 12..20 from
// page 16. With 10 pages, page 6 gives 2..10 because 6 plus 4 reaches the last page exactly. Five
// pages fit whole.
TEST(Paginator, WindowOfNinePages) {
  const WindowCase cases[] = {
      // 20 pages.
      {200, 1, Range(1, 9)},
      {200, 4, Range(1, 9)},
      {200, 5, Range(1, 9)},
      {200, 10, Range(6, 14)},
      {200, 15, Range(11, 19)},
      {200, 16, Range(12, 20)},
      {200, 18, Range(12, 20)},
      {200, 20, Range(12, 20)},
      // 5 pages.
      {45, 1, Range(1, 5)},
      {45, 3, Range(1, 5)},
      {45, 5, Range(1, 5)},
      // 10 pages.
      {100, 1, Range(1, 9)},
      {100, 5, Range(1, 9)},
      {100, 6, Range(2, 10)},
      {100, 10, Range(2, 10)},
  };
  // Page and window are checked together, since the window is derived from the clamped page.
  for (const auto& c : cases) {
    auto req = MakeRequest("/catalog/notes?p=" + std::to_string(c.page));
    auto p = NewPaginator(req, 10, c.items);
    EXPECT_EQ(p->Page(), c.page) << c.items << " items, page " << c.page;
    EXPECT_EQ(p->Pages(), c.window) << c.items << " items, page " << c.page;
  }
}

struct PageCase {
  std::string query;
  std::int64_t items;
  std::int64_t page;
};

// Only a plain positive integer is taken. Anything else gives page 1, and too large gives the last
// page (20), even past the int64 range. "%2B7" decodes to "+7", which is accepted, while a literal
// "+" decodes to a blank and is refused. The first of repeated p values wins. With no items the
// page is still 1.
TEST(Paginator, CurrentPageIsClamped) {
  const PageCase cases[] = {
      {"", 200, 1},
      {"?p=abc", 200, 1},
      {"?p=0", 200, 1},
      {"?p=-3", 200, 1},
      {"?p=99", 200, 20},
      {"?p=99999999999999999999", 200, 20},
      {"?p=-99999999999999999999", 200, 1},
      {"?p=%2B7", 200, 7},
      {"?p=+7", 200, 1},  // "+" is a blank in a query
      {"?p=7x", 200, 1},
      {"?p=3&p=9", 200, 3},
      {"?p=4", 0, 1},
  };
  for (const auto& c : cases) {
    auto req = MakeRequest("/list" + c.query);
    EXPECT_EQ(NewPaginator(req, 10, c.items)->Page(), c.page) << c.query;
  }
}

// A form-encoded POST body supplies p when the query has none.
TEST(Paginator, FormBodyAlsoCarriesThePage) {
  auto req = MakeRequest("/list");
  req.Method = "POST";
  req.Header.Set("Content-Type", "application/x-www-form-urlencoded");
  req.Body = "p=3";
  EXPECT_EQ(NewPaginator(req, 10, 200)->Page(), 3);
}

// With no items PageNums is 0 while Page stays 1, and the last link follows PageNums, hence p=0.
TEST(Paginator, NoItems) {
  auto req = MakeRequest("/catalog/notes?p=2");
  auto p = NewPaginator(req, 10, 0);
  EXPECT_EQ(p->PageNums(), 0);
  EXPECT_EQ(p->Page(), 1);
  EXPECT_TRUE(p->Pages().empty());
  EXPECT_FALSE(p->HasPages());
  EXPECT_FALSE(p->HasPrev());
  EXPECT_FALSE(p->HasNext());
  EXPECT_EQ(p->Offset(), 0);
  EXPECT_EQ(p->PageLinkLast(), "/catalog/notes?p=0");
}

// Offset is (page - 1) * per page: page 5 at 10 each gives 40. One page, from 1 or 10 items, has
// no pages to show. A per-page count of zero or below falls back to 10.
TEST(Paginator, CountsAndOffsets) {
  auto req = MakeRequest("/list?p=5");
  auto five = NewPaginator(req, 10, 45);
  EXPECT_EQ(five->PageNums(), 5);
  EXPECT_EQ(five->Offset(), 40);
  EXPECT_TRUE(five->HasPages());
  EXPECT_TRUE(five->IsActive(5));
  EXPECT_FALSE(five->IsActive(4));

  for (std::int64_t items : {1, 10}) {
    auto one = NewPaginator(req, 10, items);
    EXPECT_EQ(one->PageNums(), 1) << items;
    EXPECT_FALSE(one->HasPages()) << items;
    EXPECT_EQ(one->Pages(), Pages{1}) << items;
  }

  for (std::int64_t per : {0, -4}) {
    auto p = NewPaginator(req, per, 45);
    EXPECT_EQ(p->PerPageNums, 10) << per;
    EXPECT_EQ(p->PageNums(), 5) << per;
  }

  // A count that is not an integer counts as no items.
  EXPECT_EQ(NewPaginator(req, 10, 2.5)->Nums(), 0);
  // An integer of another width is taken at its value.
  EXPECT_EQ(NewPaginator(req, 10, std::uint8_t{200})->Nums(), 200);
}

// MaxPages caps PageNums, and the page is clamped to the cap: p=7 becomes 5.
TEST(Paginator, MaxPagesBoundsTheCount) {
  auto req = MakeRequest("/list?p=7");
  auto p = NewPaginator(req, 10, 200);
  p->MaxPages = 5;
  EXPECT_EQ(p->PageNums(), 5);
  EXPECT_EQ(p->Page(), 5);
}

// PageNums, Page and Pages keep what they first returned even after SetNums, a new per-page count
// or a new form value. Nums returns the new count, and Offset combines the cached page 3 with the
// fresh per-page 1: (3 - 1) * 1 = 2.
TEST(Paginator, CachesKeepTheFirstAnswer) {
  auto req = MakeRequest("/list?p=3");
  auto p = NewPaginator(req, 10, 200);
  EXPECT_EQ(p->PageNums(), 20);
  EXPECT_EQ(p->Page(), 3);
  EXPECT_EQ(p->Pages(), Range(1, 9));
  p->SetNums(1000);
  p->PerPageNums = 1;
  req.Form.Set("p", "50");
  EXPECT_EQ(p->Nums(), 1000);
  EXPECT_EQ(p->PageNums(), 20);
  EXPECT_EQ(p->Page(), 3);
  EXPECT_EQ(p->Pages(), Range(1, 9));
  EXPECT_EQ(p->Offset(), 2);  // the per-page count itself is read afresh
}

// A link drops every p and adds one unless the page is 1. The remaining parameters are sorted by
// key and re-encoded; one that does not decode (x=%zz) and the fragment are left out. Escapes in
// the path are kept as they are.
TEST(Paginator, PageLinks) {
  struct Case {
    std::string uri;
    std::int64_t page;
    std::string link;
  };
  const Case cases[] = {
      {"/catalog/notes?p=3&limit=5", 1, "/catalog/notes?limit=5"},
      {"/catalog/notes?p=3&limit=5", 4, "/catalog/notes?limit=5&p=4"},
      {"/catalog/notes", 2, "/catalog/notes?p=2"},
      {"/catalog/notes", 1, "/catalog/notes"},
      {"/catalog/notes?z=1&a=2", 2, "/catalog/notes?a=2&p=2&z=1"},
      {"/catalog/notes?p=2&p=3", 1, "/catalog/notes"},
      {"/catalog/notes?p=2&p=3", 7, "/catalog/notes?p=7"},
      {"/catalog/notes?q=a+b%2Fc&x=%zz&y=1", 2, "/catalog/notes?p=2&q=a+b%2Fc&y=1"},
      {"/catalog/no%20tes?k=%E4%B8%AD", 3, "/catalog/no%20tes?k=%E4%B8%AD&p=3"},
      {"/catalog/notes?p=2#top", 1, "/catalog/notes"},
  };
  for (const auto& c : cases) {
    auto req = MakeRequest(c.uri);
    EXPECT_EQ(NewPaginator(req, 10, 200)->PageLink(c.page), c.link) << c.uri << " page " << c.page;
  }
}

// Prev on the first page and Next on the last give an empty string; the link to page 1 carries no
// p.
TEST(Paginator, PrevAndNextLinks) {
  auto first = MakeRequest("/c?p=1");
  auto p1 = NewPaginator(first, 10, 30);
  EXPECT_EQ(p1->PageLinkPrev(), "");
  EXPECT_EQ(p1->PageLinkNext(), "/c?p=2");
  EXPECT_EQ(p1->PageLinkFirst(), "/c");
  EXPECT_EQ(p1->PageLinkLast(), "/c?p=3");

  auto last = MakeRequest("/c?p=3");
  auto p3 = NewPaginator(last, 10, 30);
  EXPECT_EQ(p3->PageLinkNext(), "");
  EXPECT_EQ(p3->PageLinkPrev(), "/c?p=2");

  auto middle = MakeRequest("/c?p=2");
  EXPECT_EQ(NewPaginator(middle, 10, 30)->PageLinkPrev(), "/c");
}

// Methods are called by name from the template, IsActive and PageLink with an argument. 12 items
// at 5 per page make 3 pages, and page 2 gives offset 5. Ampersands come out as &amp; because they
// are rendered inside attributes.
TEST(Paginator, TemplatesCallItsOperations) {
  auto req = MakeRequest("/catalog/notes?p=2&limit=5");
  auto p = NewPaginator(req, 5, 12);
  tavro::tmpl::Set set;
  ASSERT_FALSE(set.parse("t",
                         "{{with .paginator}}{{if .HasPages}}{{.PageNums}}/{{.Nums}}/{{.PerPageNums}}:"
                         "{{if .HasPrev}}<a href=\"{{.PageLinkPrev}}\">prev</a>{{end}}"
                         "{{range $n := .Pages}}{{if $.paginator.IsActive $n}}[{{$n}}]{{else}}"
                         "<a href=\"{{$.paginator.PageLink $n}}\">{{$n}}</a>{{end}}{{end}}"
                         "{{if .HasNext}}<a href=\"{{.PageLinkNext}}\">next</a>{{end}}"
                         "|{{.Offset}}|{{.PageLinkFirst}}|{{.PageLinkLast}}{{end}}{{end}}"));
  // The template value shares ownership of the paginator with p.
  tavro::tmpl::Value data;
  data.set("paginator", tavro::tmpl::Value(std::shared_ptr<const tavro::tmpl::Object>(p)));
  auto out = set.render("t", data);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(*out,
            "3/12/5:<a href=\"/catalog/notes?limit=5\">prev</a>"
            "<a href=\"/catalog/notes?limit=5\">1</a>[2]<a href=\"/catalog/notes?limit=5&amp;p=3\">3</a>"
            "<a href=\"/catalog/notes?limit=5&amp;p=3\">next</a>"
            "|5|/catalog/notes?limit=5|/catalog/notes?limit=5&amp;p=3");
}

}  // namespace
