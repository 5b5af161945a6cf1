#pragma once
// What the pages know of the stored images they show (size, variants), read from each image's
// sidecar once per process and kept, so a page costs no file read or statement per image.
#include <memory>
#include <string>
#include <vector>

#include "models/models.h"
#include "tavro/tmpl/value.h"
#include "util/photo_files.h"

namespace controllers {

// Records the size of the image just stored at the file path `file` ("static/uploads/...").
void RememberPhotoSize(const std::string& file, const util::photo::Size& size);

// For the pages' <img> tags: a map from each catalog's ImgUrl to {Srcset, Width, Height}, for the
// images stored with a sidecar (older uploads and absent entries are left out).
tavro::tmpl::Value CatalogPhotos(const std::vector<std::shared_ptr<models::Catalog>>& catalogs);

// The same for one catalog (absent: an empty map).
tavro::tmpl::Value CatalogPhotos(const std::shared_ptr<models::Catalog>& catalog);

}  // namespace controllers
