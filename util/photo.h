#pragma once
// Uploaded images made fit to publish: metadata removed, the camera's orientation turned into the
// pixels, the longest side capped, and width variants and WebP versions stored beside them. Uses
// libvips, which streams, so a large photo never sits whole in memory. Blocking: run it where
// blocking is allowed.
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "tavro/base/error.h"
#include "util/photo_files.h"

namespace util::photo {

struct Settings {
  int maxSide = 2560;                       // longest side of the stored image, in pixels
  int64_t maxPixels = 50'000'000;           // larger images (all frames together) are refused
  std::vector<int> widths{480, 960, 1600};  // variants made when narrower than the image
};

struct Outcome {
  Size size;             // on success
  std::string refused;   // why the image was refused, for the uploader (not an image, damaged, too large)
  tavro::Error failure;  // a failure of the server (a full disk); the reason, for the log
  bool ok() const { return refused.empty() && !failure; }
};

// A fresh reader over the upload's content, from its start; null when it cannot be opened.
using Opener = std::function<std::unique_ptr<std::istream>()>;

// Reads the upload through `open` (its first bytes decide the format: PNG, JPEG, GIF, WebP or AVIF;
// nothing else is decoded), and stores it at `target` with its variants, WebP versions and sidecar
// (see photo_files.h). Animations keep all their frames. On any refusal or failure nothing is
// left behind: no file, variant or temporary file. An upload over an earlier one of the same name
// replaces its files.
Outcome Store(const Opener& open, const std::string& target, const Settings& settings);

// Both run in the image module, libblog_photo.so next to the program, opened at the first call
// (Store reports a module that cannot be opened as a failure, Init throws).
// Starts libvips once per process (Store calls it too); safe to call from any thread.
void Init();

}  // namespace util::photo
