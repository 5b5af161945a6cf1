// WebP metadata chunks are taken out of the container: the chunks go, their VP8X flags are
// cleared, the RIFF size follows, and everything else stays byte for byte.
#include "util/webp_metadata.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace webp_metadata_test {  // named: its program compiles several files as one unit

using util::photo::WithoutWebPMetadata;

std::string Le32(uint32_t v) {
  return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8 & 0xff), static_cast<char>(v >> 16 & 0xff),
          static_cast<char>(v >> 24 & 0xff)};
}

// A chunk with its padding byte when the payload is odd.
std::string Chunk(const std::string& fourcc, const std::string& payload) {
  std::string c = fourcc + Le32(static_cast<uint32_t>(payload.size())) + payload;
  if (payload.size() % 2) c += '\0';
  return c;
}

std::string Riff(const std::vector<std::string>& chunks) {
  std::string body = "WEBP";
  for (const auto& c : chunks) body += c;
  return "RIFF" + Le32(static_cast<uint32_t>(body.size())) + body;
}

// VP8X: flags byte, three reserved bytes, canvas width-1 and height-1 (24 bits each).
std::string Vp8x(unsigned char flags) { return Chunk("VP8X", std::string(1, static_cast<char>(flags)) + std::string(9, '\x01')); }

TEST(WebPMetadata, DropsExifAndXmpKeepsTheRest) {
  const std::string iccp = Chunk("ICCP", "profile bytes");
  const std::string image = Chunk("VP8L", "compressed pixels, odd");
  const std::string exif = Chunk("EXIF", std::string("Exif\0\0GPS camera", 16));
  const std::string xmp = Chunk("XMP ", "<x:xmpmeta>odd</x:xmpmeta>");
  // ICC 0x20 | alpha 0x10 | EXIF 0x08 | XMP 0x04.
  const std::string in = Riff({Vp8x(0x3c), iccp, image, exif, xmp});
  const std::string want = Riff({Vp8x(0x30), iccp, image});
  EXPECT_EQ(WithoutWebPMetadata(in), want);
  // Already clean: unchanged.
  EXPECT_EQ(WithoutWebPMetadata(want), want);
}

TEST(WebPMetadata, LeavesOtherFilesAndCutChunksAlone) {
  const std::string simple = Riff({Chunk("VP8 ", "lossy frame")});
  EXPECT_EQ(WithoutWebPMetadata(simple), simple);
  for (const std::string& other : {std::string(), std::string("RIFF"), std::string("\x89PNG\r\n\x1a\n", 8),
                                  std::string("RIFF\x04\0\0\0WAVE", 12)})
    EXPECT_EQ(WithoutWebPMetadata(other), other);
  // A last chunk claiming more than the file holds keeps what there is, and nothing past it.
  std::string cut = Riff({Vp8x(0x00), Chunk("VP8L", "pixels")});
  cut += "EXIF" + Le32(1000) + "short";
  const std::string out = WithoutWebPMetadata(cut);
  EXPECT_EQ(out, Riff({Vp8x(0x00), Chunk("VP8L", "pixels")}));
}

}  // namespace webp_metadata_test
