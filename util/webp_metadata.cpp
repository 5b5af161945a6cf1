#include "util/webp_metadata.h"

#include <algorithm>
#include <cstdint>

namespace util::photo {

namespace {

uint32_t Le32(const std::string& s, std::size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

void PutLe32(std::string& s, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xff);
}

// VP8X flags: ICC 0x20, alpha 0x10, EXIF 0x08, XMP 0x04, animation 0x02.
constexpr unsigned kExifAndXmpFlags = 0x0c;

}  // namespace

std::string WithoutWebPMetadata(std::string webp) {
  if (webp.size() < 12 || webp.compare(0, 4, "RIFF") != 0 || webp.compare(8, 4, "WEBP") != 0) return webp;
  std::string out = webp.substr(0, 12);
  for (std::size_t at = 12; at + 8 <= webp.size();) {
    const std::string fourcc = webp.substr(at, 4);
    const std::size_t size = Le32(webp, at + 4);
    // Chunks are padded to an even size; a chunk claiming more than is there ends the file.
    const std::size_t whole = std::min(webp.size() - at, 8 + size + (size & 1));
    if (fourcc == "VP8X" && whole >= 9) {
      std::string chunk = webp.substr(at, whole);
      chunk[8] = static_cast<char>(static_cast<unsigned char>(chunk[8]) & ~kExifAndXmpFlags);
      out += chunk;
    } else if (fourcc != "EXIF" && fourcc != "XMP ") {
      out.append(webp, at, whole);
    }
    at += whole;
  }
  PutLe32(out, 4, static_cast<uint32_t>(out.size() - 8));
  return out;
}

}  // namespace util::photo
