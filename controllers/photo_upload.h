#pragma once
// Uploaded images, the editor's and the catalogs': stored through util::photo with the blog's
// settings, off the request's event loop.
#include <string>

#include "tavro/http/multipart.h"
#include "util/photo.h"

namespace controllers {

// Stores the uploaded file at `target` (variants, WebP versions and sidecar beside it) on the
// pool where blocking is allowed, and remembers its size for the pages (photo_sizes.h).
util::photo::Outcome StorePhoto(const tavro::http::FileHeader& file, const std::string& target);

}  // namespace controllers
