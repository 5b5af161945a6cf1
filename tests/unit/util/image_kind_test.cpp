// Images are judged by their first bytes: each accepted signature, the near misses that share a
// container or a prefix with them, and signatures cut short.
#include "util/image_kind.h"

#include <string>

#include <gtest/gtest.h>

namespace image_kind_test {  // named: its program compiles several files as one unit

using util::image::Judge;
using util::image::Kind;
using namespace std::string_literals;

// An ISO-BMFF ftyp box: size, "ftyp", major brand, minor version 0, compatible brands.
std::string Ftyp(const std::string& major, const std::string& compatible) {
  std::string box = "ftyp" + major + "\0\0\0\0"s + compatible;
  uint32_t size = static_cast<uint32_t>(box.size() + 4);
  std::string head{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                   static_cast<char>(size)};
  return head + box + "\0\0\0\x10mdat"s;
}

struct Case {
  const char* name;
  std::string head;
  Kind want;
};

TEST(ImageKind, JudgesByLeadingBytes) {
  const Case cases[] = {
      {"png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, Kind::Png},
      {"jpeg jfif", "\xff\xd8\xff\xe0\0\x10JFIF"s, Kind::Jpeg},
      {"jpeg exif", "\xff\xd8\xff\xe1"s, Kind::Jpeg},
      {"gif87a", "GIF87a\x01\0\x01\0"s, Kind::Gif},
      {"gif89a", "GIF89a\x01\0\x01\0"s, Kind::Gif},
      {"webp", "RIFF\x24\0\0\0WEBPVP8 "s, Kind::WebP},
      {"avif major brand", Ftyp("avif", "mif1miaf"), Kind::Avif},
      {"avis major brand", Ftyp("avis", "msf1"), Kind::Avif},
      {"avif as a compatible brand", Ftyp("mif1", "miafavif"), Kind::Avif},
      // Same containers, other contents.
      {"heic", Ftyp("heic", "mif1heic"), Kind::None},
      {"mp4", Ftyp("isom", "iso2mp41"), Kind::None},
      {"riff wave", "RIFF\x24\0\0\0WAVEfmt "s, Kind::None},
      // A brand past the end of the ftyp box belongs to the next box.
      {"avif after the box", "\0\0\0\x10" "ftypmif1\0\0\0\0" "avif"s, Kind::None},
      {"ftyp box too small", "\0\0\0\x08" "ftypavif\0\0\0\0"s, Kind::None},
      // Documents and other files, however they are named.
      {"html", "<!doctype html><script>alert(1)</script>", Kind::None},
      {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"alert(1)\"/>", Kind::None},
      {"xml", "<?xml version=\"1.0\"?><x/>", Kind::None},
      {"bmp", "BM\x36\0\0\0"s, Kind::None},
      {"pdf", "%PDF-1.7", Kind::None},
      {"text", "just text", Kind::None},
      {"empty", "", Kind::None},
      // Cut short, or off by one byte.
      {"png cut", "\x89PNG\r\n\x1a"s, Kind::None},
      {"png wrong byte", "\x89PNG\r\n\x1a\r"s, Kind::None},
      {"jpeg cut", "\xff\xd8"s, Kind::None},
      {"gif other version", "GIF90a", Kind::None},
      {"webp cut", "RIFF\x24\0\0\0WEB"s, Kind::None},
      {"avif cut", Ftyp("avif", "").substr(0, 11), Kind::None},
      // A signature later in the file does not count.
      {"png not at the start", " \x89PNG\r\n\x1a\n"s, Kind::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Judge(c.head), c.want) << util::image::Name(Judge(c.head));
  }
}

TEST(ImageKind, NeedsNoMoreThanItsHead) {
  // What the upload reads before judging is enough for every kind, a long ftyp box included.
  std::string longBox = Ftyp("mif1", "miafMA1Bheixmsf1avif");
  ASSERT_LE(longBox.size(), util::image::kHeadBytes);
  EXPECT_EQ(Judge(longBox.substr(0, util::image::kHeadBytes)), Kind::Avif);
}

}  // namespace
