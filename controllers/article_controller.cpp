/*
 * Serves the administrator's article pages. Draft, Add and Edit fill template data under the admin
 * layout. DoAdd, DoEdit and Del first pass RefuseCrossSite, then look the article and its catalog
 * up through Found before writing. Form fields go through ReadForm into an ArticleForm, are
 * checked, and are copied onto a models::Blog by Apply, while the body text goes to Save or Update
 * as a separate argument. A successful change sets a Refresh header to the catalog or home page
 * and replies in plain text.
 */
#include "controllers/article_controller.h"

#include <cstdint>
#include <string>
#include <vector>

#include "controllers/unavailable.h"
#include "models/blog/blog.h"
#include "models/catalog/catalog.h"
#include "tavro/tmpl/to_value.h"

namespace controllers {

namespace {

constexpr const char* kLayout = "layout/admin.html";

// The article fields of the add and edit forms.
struct ArticleForm {
  std::string title, ident, keywords;
  int64_t catalogId = -1, type = -1, status = -1;
  std::string content;

  // -1 counts as missing whether it was posted or defaulted.
  bool NumbersMissing() const { return catalogId == -1 || type == -1 || status == -1; }
  // Header texts the tables can hold; anything else would fail after the body was written.
  bool TextsFit() const { return FitsTextColumn(title) && FitsTextColumn(ident) && FitsTextColumn(keywords); }
};

// Type and Status are stored in 8 bits: the low byte of the posted number, two's complement.
int8_t LowByte(int64_t v) { return static_cast<int8_t>(static_cast<uint8_t>(v & 0xff)); }

// Copies only the header fields. Type and Status keep only the low byte: a posted 300 becomes 44,
// and a posted 200 becomes -56.
void Apply(const ArticleForm& f, models::Blog& blog) {
  blog.Ident = f.ident;
  blog.Title = f.title;
  blog.Keywords = f.keywords;
  blog.CatalogId = f.catalogId;
  blog.Type = LowByte(f.type);
  blog.Status = LowByte(f.status);
}

ArticleForm ReadForm(const BaseController& c) {
  ArticleForm f;
  f.title = c.GetString("title");
  f.ident = c.GetString("ident");
  f.keywords = c.GetString("keywords");
  f.catalogId = c.GetIntWithDefault("catalog_id", -1);
  f.type = c.GetIntWithDefault("type", -1);
  f.status = c.GetIntWithDefault("status", -1);
  f.content = c.GetString("content");
  return f;
}
}  // namespace

void ArticleController::Draft() {
  Data["Blogs"] = tavro::tmpl::to_value(Found(*this, models::blog::Drafts()));
  Layout = kLayout;
  TplName = "article/draft.html";
}

void ArticleController::Add() {
  Data["Catalogs"] = tavro::tmpl::to_value(Found(*this, models::catalog::FindAll()));
  Data["IsPost"] = true;
  Layout = kLayout;
  TplName = "article/add.html";
  // The deleteKey cookie is set both when the empty form is shown and after a successful add.
  JsStorage("deleteKey", "post/new");
}

void ArticleController::DoAdd() {
  if (RefuseCrossSite()) return;
  ArticleForm f = ReadForm(*this);
  // Any missing, blank or oversized field ends the request with 400 before the catalog is looked
  // up, and an unknown catalog gives 404.
  if (f.NumbersMissing() || f.title.empty() || f.ident.empty() || !f.TextsFit()) Abort("400");
  auto catalog = Found(*this, models::catalog::FindById(f.catalogId));
  if (!catalog) Abort("404");
  models::Blog blog;
  Apply(f, blog);
  auto saved = models::blog::Save(blog, f.content);
  if (!saved) return Reply(saved.error().message());
  JsStorage("deleteKey", "post/new");
  // Sends the browser to the catalog page of the new article after one second.
  Ctx->Output.Header("Refresh", "1; url=/catalog/" + catalog->Ident);
  Reply("Add success");
}

void ArticleController::Edit() {
  auto id = GetInt("id");
  if (id.err) Abort("400");
  auto blog = Found(*this, models::blog::FindById(id.value));
  if (!blog) Abort("404");
  auto body = Found(*this, models::blog::FindBlogContent(*blog));
  // An article with no stored body opens with empty content.
  Data["Content"] = body ? body->Content : std::string();
  Data["Blog"] = tavro::tmpl::to_value(blog);
  Data["Catalogs"] = tavro::tmpl::to_value(Found(*this, models::catalog::FindAll()));
  Layout = kLayout;
  TplName = "article/edit.html";
}

void ArticleController::DoEdit() {
  if (RefuseCrossSite()) return;
  auto id = GetInt("id");
  if (id.err) Abort("400");
  auto blog = Found(*this, models::blog::FindById(id.value));
  if (!blog) Abort("404");
  ArticleForm f = ReadForm(*this);
  // Unlike DoAdd, most form errors here answer with a text message. Only texts too long for the
  // columns give 400.
  if (f.NumbersMissing()) return Reply("catalog || type || status is illegal");
  if (f.title.empty() || f.ident.empty()) return Reply("title or ident is blank");
  if (!f.TextsFit()) Abort("400");
  auto catalog = Found(*this, models::catalog::FindById(f.catalogId));
  if (!catalog) return Reply("catalog_id not exists");
  const std::string previousIdent = blog->Ident;  // its old address keeps leading to it
  Apply(f, *blog);
  if (tavro::Error err = models::blog::Update(*blog, f.content, previousIdent)) return Reply(err.message());
  JsStorage("deleteKey", "post/edit");
  Ctx->Output.Header("Refresh", "1; url=/catalog/" + catalog->Ident);
  Reply("Edit success");
}

void ArticleController::Del() {
  if (RefuseCrossSite()) return;
  auto id = GetInt("id");
  if (id.err) Abort("400");
  auto blog = Found(*this, models::blog::FindById(id.value));
  if (!blog) Abort("404");
  if (tavro::Error err = models::blog::Del(*blog)) return Reply(err.message());
  Ctx->Output.Header("Refresh", "1; url=/");
  Reply("Del success");
}

}  // namespace controllers
