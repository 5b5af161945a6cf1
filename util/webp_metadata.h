#pragma once
// Metadata removal for WebP files, done on the container: libvips 8.14 writes EXIF and XMP chunks
// into WebP files even when told to strip them, and makes up an EXIF block for images without one.
#include <string>

namespace util::photo {

// The WebP file without its "EXIF" and "XMP " chunks, with the matching flags of its VP8X header
// cleared and the RIFF size set to match; anything that is not a RIFF WebP comes back unchanged.
std::string WithoutWebPMetadata(std::string webp);

}  // namespace util::photo
