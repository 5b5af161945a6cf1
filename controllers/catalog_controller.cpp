/*
 * Serves the administrator's catalog pages. DoAdd and DoEdit both read the form through
 * extractCatalog. It checks the name and ident and, when an image part "img" is sent, stores it
 * through StorePhoto under a file name built from the ident and the current second. DoAdd requires
 * the image, while DoEdit keeps the stored image when no new one was saved. Changing actions pass
 * RefuseCrossSite first and answer in plain text, with a Refresh header on success.
 */
#include "controllers/catalog_controller.h"

#include <chrono>
#include <filesystem>
#include <string>

#include "controllers/photo_sizes.h"
#include "controllers/photo_upload.h"
#include "controllers/unavailable.h"
#include "models/catalog/catalog.h"
#include "tavro/base/sprintf.h"
#include "tavro/logs/log.h"
#include "tavro/tmpl/to_value.h"
#include "util/filetool.h"

namespace controllers {

namespace {
constexpr const char* kLayout = "layout/admin.html";
constexpr const char* kImageDir = "static/uploads/usercontents/catalogs";
}  // namespace

tavro::Result<models::Catalog> CatalogController::extractCatalog(bool imgMust) {
  models::Catalog c;
  c.Name = GetString("name");
  c.Ident = GetString("ident");
  c.Resume = GetString("resume");
  // An absent or non-integer order counts as 0.
  c.DisplayOrder = GetIntWithDefault("display_order", 0);
  if (c.Name.empty()) return tavro::Error("name is blank");
  if (c.Ident.empty()) return tavro::Error("ident is blank");

  auto file = GetFile("img");
  if (!file) {
    // A missing image part is an error only when the image is required. Otherwise the catalog goes
    // back without ImgUrl.
    if (imgMust) return file.error();
    return c;
  }
  // An empty extension, or an ident holding a slash, backslash or NUL, returns the catalog with no
  // image even when imgMust is set, so DoAdd can then save a catalog without one.
  std::string ext = util::filetool::Ext(file->Header->Filename);
  // The file is named after the ident: one that could leave the directory gets no image.
  if (ext.empty() || c.Ident.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) return c;

  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch()).count();
  // For ident "news" at second 12345, this is static/uploads/usercontents/catalogs/news_12345
  // followed by the extension. The seconds part gives a later upload for the same ident a
  // different name.
  std::string path = std::string(kImageDir) + "/" + c.Ident + "_" + std::to_string(seconds) + ext;
  const std::filesystem::path created = util::filetool::MakeDirs(kImageDir);
  // Stored afresh without its metadata, beside its variants; what is not an image that decodes is
  // refused with the reason, with or without imgMust, rather than quietly dropped.
  util::photo::Outcome stored = StorePhoto(*file->Header, path);
  // Any outcome that is not ok hands RemoveDirs what MakeDirs reported creating for this call.
  if (!stored.ok()) util::filetool::RemoveDirs(kImageDir, created);
  if (!stored.refused.empty()) return tavro::Error(stored.refused);
  // A store failure that is not a refusal is an error only with imgMust. Otherwise it is logged,
  // and the catalog is kept without the new image.
  if (stored.failure) {
    if (imgMust) return stored.failure;
    tavro::logs::Error("catalog image not saved:", stored.failure.message());
    return c;
  }
  c.ImgUrl = "/" + path;
  return c;
}

void CatalogController::Add() {
  Data["IsAddCatalog"] = true;
  Layout = kLayout;
  TplName = "catalog/add.html";
}

void CatalogController::DoAdd() {
  if (RefuseCrossSite()) return;
  auto c = extractCatalog(true);
  if (!c) return Reply(c.error().message());
  auto saved = models::catalog::Save(*c);
  if (!saved) return Reply(saved.error().message());
  Ctx->Output.Header("Refresh", "1; url=/catalog/" + c->Ident);
  Reply("Add success");
}

void CatalogController::Edit() {
  auto id = GetInt("id");
  // A non-numeric id answers with a message rather than a status code.
  if (id.err) return Reply("param id should be digit");
  auto c = Found(*this, models::catalog::FindById(id.value));
  if (!c) Abort("404");
  Data["Photos"] = CatalogPhotos(c);
  Data["Catalog"] = tavro::tmpl::to_value(c);
  Layout = kLayout;
  TplName = "catalog/edit.html";
}

void CatalogController::DoEdit() {
  if (RefuseCrossSite()) return;
  auto id = GetInt("catalog_id");
  if (id.err) return Reply("catalog_id is illegal");
  auto stored = Found(*this, models::catalog::FindById(id.value));
  if (!stored) return Reply(tavro::Sprintf("no such catalog_id: %d", id.value));
  auto form = extractCatalog(false);
  if (!form) return Reply(form.error().message());
  // Only the form's fields are copied onto the stored record, so its id and anything else the form
  // lacks stay as they were.
  stored->Ident = form->Ident;
  stored->Name = form->Name;
  stored->Resume = form->Resume;
  stored->DisplayOrder = form->DisplayOrder;
  // An empty ImgUrl means no new image was stored, so the old one stays.
  if (!form->ImgUrl.empty()) stored->ImgUrl = form->ImgUrl;
  if (tavro::Error err = models::catalog::Update(*stored)) return Reply(err.message());
  Ctx->Output.Header("Refresh", "1; url=/");
  Reply("Edit success");
}

void CatalogController::Del() {
  if (RefuseCrossSite()) return;
  auto id = GetInt("id");
  if (id.err) return Reply("param id should be digit");
  auto c = Found(*this, models::catalog::FindById(id.value));
  if (!c) Abort("404");
  if (tavro::Error err = models::catalog::Del(*c)) return Reply(err.message());
  Ctx->Output.Header("Refresh", "1; url=/");
  Reply("Del success");
}

}  // namespace controllers
