/*
 * Serves the public pages. Each handler reads the models through Found, fills Data for the
 * template and names kLayout together with its own template. Prepare enters the public-page read
 * mode for visitors only. Read also sends renamed addresses to the current one and counts views,
 * and the two list pages size a paginator from a total count and then read only one page of rows.
 */
#include "controllers/main_controller.h"

#include "controllers/link_preview.h"
#include "controllers/photo_sizes.h"
#include "controllers/site_address.h"
#include "controllers/unavailable.h"
#include "g/markdown_cache.h"
#include "models/blog/blog.h"
#include "models/catalog/catalog.h"
#include "models/tag/tag.h"
#include "tavro/tmpl/to_value.h"
#include "util/site_url.h"

namespace controllers {

namespace {
constexpr const char* kLayout = "layout/default.html";
}

void MainController::Prepare() {
  BaseController::Prepare();
  // The administrator skips this, so their pages read what they just saved.
  if (!IsAdmin) publicPage_.Enter();
}

void MainController::Get() {
  auto catalogs = Found(*this, models::catalog::FindAll());
  // Only catalogs whose image has a sidecar get size data here. The template gets all catalogs on
  // the next line.
  Data["Photos"] = CatalogPhotos(catalogs);
  Data["Catalogs"] = tavro::tmpl::to_value(catalogs);
  Data["PageTitle"] = "首页";
  Layout = kLayout;
  TplName = "index.html";
}

void MainController::Read() {
  const std::string ident = GetString(":ident");
  auto blog = Found(*this, models::blog::FindByIdent(ident));
  if (!blog) {
    // An address the article had before it was renamed leads to its current one, however many
    // renames ago.
    std::string current = Found(*this, models::blog::MovedTo(ident));
    // The current ident is escaped as one path segment, and the permanent 301 lets clients replace
    // the old link.
    if (!current.empty()) return Redirect("/article/" + util::site::PathSegment(current), 301);
    Abort("404");
  }
  // The count is raised before Blog is put into Data, so the page shows the new number whether or
  // not AddView saved it.
  blog->Views++;
  // A lost view count does not keep the reader from the article.
  (void)models::blog::AddView(*blog);
  Data["Blog"] = tavro::tmpl::to_value(blog);
  auto body = Found(*this, models::blog::FindBlogContent(*blog));
  // A missing content row renders as an empty body instead of failing the page.
  const std::string_view markdown = body ? std::string_view(body->Content) : std::string_view();
  auto rendered = g::RenderBodyCached(markdown);
  Data["ReadingMinutes"] = rendered->readingMinutes;  // 0 (not shown) for an empty body
  Data["PageTitle"] = blog->Title;
  auto catalog = Found(*this, models::catalog::FindById(blog->CatalogId));
  // A catalog that was not found reaches ArticlePreview as a null pointer, which only skips the
  // catalog image fallback.
  Data["LinkPreview"] = ArticlePreview(SiteBase(*Ctx), *blog, catalog.get(), *rendered);
  // The aliasing shared_ptr shares ownership of the whole cached render while pointing only at its
  // html.
  Data["Content"] = tavro::tmpl::Value::shared_text(std::shared_ptr<const std::string>(rendered, &rendered->html));
  Data["Catalog"] = tavro::tmpl::to_value(catalog);
  Data["Tags"] = tavro::tmpl::to_value(models::tag::Links(blog->Keywords));
  Layout = kLayout;
  TplName = "article/read.html";
}

void MainController::ListByCatalog() {
  std::string ident = GetString(":ident");
  if (ident.empty()) Abort("400");
  int64_t limit = GetIntWithDefault("limit", 10);
  auto catalog = Found(*this, models::catalog::FindByIdent(ident));
  if (!catalog) Abort("404");
  // The pager's total is the size of the catalog's id list. Only limit rows from the pager's
  // offset are then read.
  auto count = static_cast<int64_t>(Found(*this, models::blog::FindIds(catalog->Id)).size());
  auto pager = SetPaginator(limit, count);
  Data["Blogs"] = tavro::tmpl::to_value(Found(*this, models::blog::FindByCatalog(catalog->Id, pager->Offset(), limit)));
  Data["Photos"] = CatalogPhotos(catalog);
  Data["Catalog"] = tavro::tmpl::to_value(catalog);
  Data["PageTitle"] = catalog->Name;
  Layout = kLayout;
  TplName = "article/by_catalog.html";
}

}  // namespace controllers

namespace controllers {

void MainController::ListByTag() {
  int64_t limit = GetIntWithDefault("limit", 10);
  auto tag = Found(*this, models::tag::Find(GetString(":splat")));
  // A name no published article carries is no page, whatever it holds.
  if (tag.count == 0) Abort("404");
  auto pager = SetPaginator(limit, tag.count);
  Data["Blogs"] = tavro::tmpl::to_value(Found(*this, models::tag::Page(tag.name, pager->Offset(), limit)));
  Data["TagName"] = tag.name;
  Data["TagCount"] = tag.count;
  // The tag name is escaped as one path segment, the same way article and catalog links are built.
  Data["TagFeed"] = "/tag/" + util::site::PathSegment(tag.name) + "/feed.xml";
  Data["PageTitle"] = tag.name;
  Layout = kLayout;
  TplName = "article/by_tag.html";
}

}  // namespace controllers
