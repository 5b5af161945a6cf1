#include "controllers/photo_upload.h"

#include "controllers/photo_sizes.h"
#include "g/g.h"
#include "tavro/loop/wait.h"

namespace controllers {

util::photo::Outcome StorePhoto(const tavro::http::FileHeader& file, const std::string& target) {
  util::photo::Settings settings;
  settings.maxSide = g::PhotoMaxSide;
  settings.maxPixels = g::PhotoMaxPixels;
  settings.widths = g::PhotoWidths;
  auto open = [&file]() -> std::unique_ptr<std::istream> {
    auto in = file.Open();
    return in ? std::move(*in) : nullptr;
  };
  util::photo::Outcome out;
  // Decoding and encoding take a good part of a second on large photos, and the writes block:
  // none of it may hold up the other requests of this loop.
  tavro::loop::RunBlocking([&] { out = util::photo::Store(open, target, settings); });
  if (out.ok()) RememberPhotoSize(target, out.size);
  return out;
}

}  // namespace controllers
