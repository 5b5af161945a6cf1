#pragma once
// Files for upload tests: the smallest files of each image kind the blog accepts (a real 1x1
// PNG; the other kinds are their signatures and a little payload, since the blog judges by the
// first bytes and never decodes), and documents that must never be stored as images.
#include <string>
#include <vector>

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
      {"jpeg", "a.jpg", "\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0\xff\xd9"s, true},
      {"gif", "a.gif",
       "GIF89a\x01\0\x01\0\x80\0\0\0\0\0\xff\xff\xff!\xf9\x04\x01\0\0\0\0,\0\0\0\0\x01\0\x01\0\0\x02\x02"
       "D\x01\0;"s,
       true},
      {"webp", "a.webp", "RIFF\x1a\0\0\0WEBPVP8L\x0d\0\0\0/\0\0\0\x10\x07\x10\x11\x11\x88\x88\xfe\x07\0"s, true},
      {"avif", "a.avif", "\0\0\0\x1c" "ftypavif\0\0\0\0avifmif1miaf\0\0\0\x08mdat"s, true},
      // An image is an image whatever its name says.
      {"png named .txt", "notes.txt", SmallPng(), true},
      {"html", "page.html", "<!doctype html><script>alert(document.cookie)</script>", false},
      {"html named .png", "evil.png", "<html><script>alert(1)</script></html>", false},
      {"svg", "logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"alert(1)\"/>", false},
      {"xml", "feed.xml",
       "<?xml version=\"1.0\"?><x:script xmlns:x=\"http://www.w3.org/1999/xhtml\">alert(1)</x:script>", false},
      {"heic", "photo.heic", "\0\0\0\x18" "ftypheic\0\0\0\0mif1heic"s, false},
      {"png cut short", "cut.png", "\x89PNG\r\n"s, false},
      {"empty", "empty.png", "", false},
  };
}

}  // namespace e2e
