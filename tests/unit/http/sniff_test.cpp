// Content-Type detection table.
#include <gtest/gtest.h>

#include "tavro/http/sniff.h"

namespace tavro::http {
namespace {

using namespace std::string_literals;

// Each case hands its bytes to DetectContentType and compares the whole result, charset included.
// A tag name followed by nothing does not count as HTML ("<html"), an unknown tag is plain text
// ("<bxyz>"), and leading whitespace before a tag or declaration is skipped.
TEST(SniffTest, Table) {
  struct Case {
    std::string desc, data, want;
  };
  // The s suffix makes std::string literals keep their embedded NUL bytes, as in the ico case.
  // Splitting a literal ("\x00" "asm") ends the hex escape, since a, A and f are hex digits and
  // would otherwise be read into it.
  const Case cases[] = {
      {"empty", "", "text/plain; charset=utf-8"},
      {"binary", "\x01\x02\x03"s, "application/octet-stream"},
      {"html doctype", "<!DOCTYPE HTML>...", "text/html; charset=utf-8"},
      {"html lower with space", "   <html lang=en>", "text/html; charset=utf-8"},
      {"html comment", "\n<!-- c -->", "text/html; charset=utf-8"},
      {"tag needs terminator", "<html", "text/plain; charset=utf-8"},
      {"not a tag prefix", "<bxyz>", "text/plain; charset=utf-8"},
      {"xml", "\n <?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"pdf", "%PDF-1.4", "application/pdf"},
      {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
      {"utf-16be bom", "\xFE\xFFxx"s, "text/plain; charset=utf-16be"},
      {"utf-16le bom", "\xFF\xFExx"s, "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xEF\xBB\xBFhi"s, "text/plain; charset=utf-8"},
      {"ico", "\x00\x00\x01\x00"s, "image/x-icon"},
      {"bmp", "BMxxxx", "image/bmp"},
      {"gif", "GIF89a...", "image/gif"},
      {"webp", "RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"png", "\x89PNG\x0D\x0A\x1A\x0A"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0"s, "image/jpeg"},
      {"wave", "RIFF\x00\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"avi", "RIFF\x00\x00\x00\x00" "AVI LIST"s, "video/avi"},
      {"aiff", "FORM\x00\x00\x00\x00" "AIFFCOMM"s, "audio/aiff"},
      {"mp3 id3", "ID3\x03"s, "audio/mpeg"},
      {"ogg", "OggS\x00\x02"s, "application/ogg"},
      {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"mp4", "\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00mp42isom"s, "video/mp4"},
      {"webm", "\x1A\x45\xDF\xA3"s, "video/webm"},
      {"woff2", "wOF2....", "font/woff2"},
      {"ttf", "\x00\x01\x00\x00"s, "font/ttf"},
      {"gzip", "\x1F\x8B\x08"s, "application/x-gzip"},
      {"zip", "PK\x03\x04"s, "application/zip"},
      {"rar", "Rar!\x1A\x07\x00"s, "application/x-rar-compressed"},
      {"wasm", "\x00" "asm\x01\x00"s, "application/wasm"},
      {"plain text", "Hello, world!", "text/plain; charset=utf-8"},
      {"json is text", "{\"a\":1}", "text/plain; charset=utf-8"},
  };
  // The description is streamed into the failure message so a failing row can be told apart in the
  // loop.
  for (const auto& c : cases) EXPECT_EQ(DetectContentType(c.data), c.want) << c.desc;
}

// Only the first 512 bytes are examined. With 512 'a' bytes the \x01 lands at index 512, outside
// the window, so the data reads as text. With 511 'a' bytes it lands at index 511, inside the
// window, and the data is binary.
TEST(SniffTest, OnlyTheFirst512BytesCount) {
  std::string text(512, 'a');
  EXPECT_EQ(DetectContentType(text + "\x01"), "text/plain; charset=utf-8");
  EXPECT_EQ(DetectContentType(std::string(511, 'a') + "\x01"), "application/octet-stream");
}

}  // namespace
}  // namespace tavro::http
