#include "util/image_kind.h"

#include <cstdint>

namespace util::image {

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

uint32_t BigEndian32(std::string_view s) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
  return v;
}

bool IsAvifBrand(std::string_view brand) { return brand == "avif" || brand == "avis"; }

// An ISO-BMFF file starts with its ftyp box: size, "ftyp", major brand, minor version, then
// compatible brands up to the box's end. Other formats share the container (HEIF, MP4), so the
// brand decides.
bool IsAvif(std::string_view head) {
  if (head.size() < 16 || head.substr(4, 4) != "ftyp") return false;
  uint32_t size = BigEndian32(head);
  if (size < 16 || size % 4 != 0) return false;
  if (IsAvifBrand(head.substr(8, 4))) return true;
  std::size_t end = size < head.size() ? size : head.size();
  for (std::size_t at = 16; at + 4 <= end; at += 4)
    if (IsAvifBrand(head.substr(at, 4))) return true;
  return false;
}

}  // namespace

Kind Judge(std::string_view head) {
  using namespace std::string_view_literals;
  if (StartsWith(head, "\x89PNG\r\n\x1a\n"sv)) return Kind::Png;
  if (StartsWith(head, "\xff\xd8\xff"sv)) return Kind::Jpeg;
  if (StartsWith(head, "GIF87a"sv) || StartsWith(head, "GIF89a"sv)) return Kind::Gif;
  if (head.size() >= 12 && StartsWith(head, "RIFF"sv) && head.substr(8, 4) == "WEBP"sv) return Kind::WebP;
  if (IsAvif(head)) return Kind::Avif;
  return Kind::None;
}

std::string_view Name(Kind kind) {
  switch (kind) {
    case Kind::Png: return "png";
    case Kind::Jpeg: return "jpeg";
    case Kind::Gif: return "gif";
    case Kind::WebP: return "webp";
    case Kind::Avif: return "avif";
    case Kind::None: break;
  }
  return "";
}

}  // namespace util::image
