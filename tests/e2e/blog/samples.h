#pragma once
// Files for upload tests: small real images of each kind the blog accepts (a 1x1 PNG written out,
// the others made with libvips, since the blog decodes what it stores), and documents and
// near-images that must never be stored.
#include <string>
#include <vector>

#include "tests/support/photo_fixtures.h"

namespace e2e {

using namespace std::string_literals;

// A complete 1x1 transparent PNG.
inline std::string SmallPng() {
  return "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89"
         "\0\0\0\x0bIDATx\x9c\x63\x60\0\x02\0\0\x05\0\x01\x7a\x5e\xab\x3f\0\0\0\0IEND\xae\x42\x60\x82"s;
}

struct Sample {
  std::string kind;      // what the content is
  std::string filename;  // what the client calls it
  std::string content;
  bool image;  // whether the blog must accept it
};

inline std::vector<Sample> UploadSamples() {
  return {
      {"png", "a.png", SmallPng(), true},
      {"jpeg", "a.jpg", tavro::testing::photos::CameraJpeg(8, 6), true},
      {"gif", "a.gif", tavro::testing::photos::Gif(8, 6), true},
      {"webp", "a.webp", tavro::testing::photos::WebP(8, 6), true},
      {"avif", "a.avif", tavro::testing::photos::Avif(8, 6), true},
      // An image is an image whatever its name says.
      {"png named .txt", "notes.txt", SmallPng(), true},
      {"html", "page.html", "<!doctype html><script>alert(document.cookie)</script>", false},
      {"html named .png", "evil.png", "<html><script>alert(1)</script></html>", false},
      {"svg", "logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"alert(1)\"/>", false},
      {"xml", "feed.xml",
       "<?xml version=\"1.0\"?><x:script xmlns:x=\"http://www.w3.org/1999/xhtml\">alert(1)</x:script>", false},
      {"heic", "photo.heic", "\0\0\0\x18" "ftypheic\0\0\0\0mif1heic"s, false},
      {"png cut short", "cut.png", "\x89PNG\r\n"s, false},
      // The signatures alone do not make an image: what the blog stores must decode.
      {"jpeg signature only", "fake.jpg", "\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0\xff\xd9"s, false},
      {"avif signature only", "fake.avif", "\0\0\0\x1c" "ftypavif\0\0\0\0avifmif1miaf\0\0\0\x08mdat"s, false},
      {"empty", "empty.png", "", false},
  };
}

}  // namespace e2e
