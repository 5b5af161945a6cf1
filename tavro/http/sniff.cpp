/*
 * Picks a media type for a body from its first 512 bytes. DetectContentType trims the data to
 * kSniffLen and finds the first byte that is not whitespace. It then tries the HTML tag openers,
 * then the masked patterns that may follow leading whitespace, then the signature table in its
 * order; the first match wins. Only when nothing matches does it choose between plain text and
 * octet-stream, by looking for binary control bytes. Every answer is a string literal, so the
 * returned view never dangles.
 */
#include "tavro/http/sniff.h"

#include <cstdint>
#include <string>

namespace tavro::http {

namespace {
using namespace std::string_view_literals;

constexpr size_t kSniffLen = 512;

// Tab, LF, FF, CR and space: the bytes skipped before the HTML and XML checks.
bool IsWS(unsigned char b) { return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' '; }

// An HTML tag opener compared without case and followed by a blank or ">".
std::string_view MatchHTML(std::string_view data, size_t firstNonWS) {
  static constexpr std::string_view kTags[] = {
      "<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv, "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv,
      "<DIV"sv,           "<FONT"sv, "<TABLE"sv, "<A"sv,     "<STYLE"sv,  "<TITLE"sv,
      "<B"sv,             "<BODY"sv, "<BR"sv,    "<P"sv,     "<!--"sv};
  std::string_view d = data.substr(firstNonWS);
  for (std::string_view tag : kTags) {
    // A tag needs one more byte after it for the terminator, so "<P" needs at least three bytes
    // left.
    if (d.size() < tag.size() + 1) continue;
    bool ok = true;
    for (size_t i = 0; i < tag.size() && ok; ++i) {
      unsigned char b = static_cast<unsigned char>(tag[i]);
      unsigned char db = static_cast<unsigned char>(d[i]);
      // Clearing bit 0x20 folds an ASCII lowercase letter to upper case ('h' becomes 'H'), and it
      // is done only where the tag byte is a letter; "<!--", "<" and the "1" of "<H1" are compared
      // exactly.
      if (b >= 'A' && b <= 'Z') db &= 0xDF;
      ok = b == db;
    }
    if (!ok) continue;
    char term = d[tag.size()];
    // Only a blank or ">" may follow, so "<ABBR" does not count as "<A" and "<BRx" does not count
    // as "<BR".
    if (term == ' ' || term == '>') return "text/html; charset=utf-8";
  }
  return {};
}

// A pattern tested byte by byte under a mask; with skipWS it is tested after the leading
// whitespace instead of at offset 0.
struct Masked {
  std::string_view mask, pat;
  bool skipWS;
  std::string_view type;
};

const Masked kMasked[] = {
    {"\xFF\xFF\xFF\xFF\xFF"sv, "<?xml"sv, true, "text/xml; charset=utf-8"sv},
};

// kExact compares a prefix, kMask compares under a mask, and kMp4 runs MatchMp4; pat and mask are
// unused for kMp4.
struct Sig {
  enum Kind { kExact, kMask, kMp4 } kind;
  std::string_view pat;
  std::string_view mask;
  std::string_view type;
};

// Order matters: it is the order of the standard's table.
const Sig kSigs[] = {
    {Sig::kExact, "%PDF-"sv, {}, "application/pdf"sv},
    {Sig::kExact, "%!PS-Adobe-"sv, {}, "application/postscript"sv},
    {Sig::kMask, "\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"sv},
    {Sig::kMask, "\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"sv},
    {Sig::kMask, "\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, "text/plain; charset=utf-8"sv},
    {Sig::kExact, "\x00\x00\x01\x00"sv, {}, "image/x-icon"sv},
    {Sig::kExact, "\x00\x00\x02\x00"sv, {}, "image/x-icon"sv},
    {Sig::kExact, "BM"sv, {}, "image/bmp"sv},
    {Sig::kExact, "GIF87a"sv, {}, "image/gif"sv},
    {Sig::kExact, "GIF89a"sv, {}, "image/gif"sv},
    {Sig::kMask, "RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     "image/webp"sv},
    {Sig::kExact, "\x89PNG\x0D\x0A\x1A\x0A"sv, {}, "image/png"sv},
    {Sig::kExact, "\xFF\xD8\xFF"sv, {}, "image/jpeg"sv},
    {Sig::kMask, ".snd"sv, "\xFF\xFF\xFF\xFF"sv, "audio/basic"sv},
    {Sig::kMask, "FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "audio/aiff"sv},
    {Sig::kMask, "ID3"sv, "\xFF\xFF\xFF"sv, "audio/mpeg"sv},
    {Sig::kMask, "OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/ogg"sv},
    {Sig::kMask, "MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "audio/midi"sv},
    {Sig::kMask, "RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "video/avi"sv},
    {Sig::kMask, "RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "audio/wave"sv},
    {Sig::kMp4, {}, {}, "video/mp4"sv},
    {Sig::kExact, "\x1A\x45\xDF\xA3"sv, {}, "video/webm"sv},
    {Sig::kMask,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     "application/vnd.ms-fontobject"sv},
    {Sig::kExact, "\x00\x01\x00\x00"sv, {}, "font/ttf"sv},
    {Sig::kExact, "OTTO"sv, {}, "font/otf"sv},
    {Sig::kExact, "ttcf"sv, {}, "font/collection"sv},
    {Sig::kExact, "wOFF"sv, {}, "font/woff"sv},
    {Sig::kExact, "wOF2"sv, {}, "font/woff2"sv},
    {Sig::kExact, "\x1F\x8B\x08"sv, {}, "application/x-gzip"sv},
    {Sig::kExact, "PK\x03\x04"sv, {}, "application/zip"sv},
    {Sig::kExact, "Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"sv},
    {Sig::kExact, "Rar!\x1A\x07\x01\x00"sv, {}, "application/x-rar-compressed"sv},
    {Sig::kExact, "\x00\x61\x73\x6D"sv, {}, "application/wasm"sv},
};

// Each data byte ANDed with its mask byte must equal the pattern byte, so positions with a zero
// mask byte accept any value. mask is read for every index of pat, so it must be at least as long.
bool MatchMasked(std::string_view d, std::string_view pat, std::string_view mask) {
  if (d.size() < pat.size()) return false;
  for (size_t i = 0; i < pat.size(); ++i) {
    if ((static_cast<unsigned char>(d[i]) & static_cast<unsigned char>(mask[i])) !=
        static_cast<unsigned char>(pat[i]))
      return false;
  }
  return true;
}

// Reads the first four bytes as a big-endian number; the caller must make sure there are four.
uint32_t BigEndian32(std::string_view d) {
  return (uint32_t(uint8_t(d[0])) << 24) | (uint32_t(uint8_t(d[1])) << 16) |
         (uint32_t(uint8_t(d[2])) << 8) | uint32_t(uint8_t(d[3]));
}

// The first four bytes give a box size, "ftyp" must follow, and then every four bytes from offset
// 8 up to the box end are checked for "mp4", skipping offset 12. With box 24, offsets 8, 16 and 20
// are tested.
bool MatchMp4(std::string_view d) {
  if (d.size() < 12) return false;
  size_t box = BigEndian32(d);
  // The whole box must lie within the data and its size must be a multiple of 4, so the loop reads
  // nothing past the end.
  if (d.size() < box || box % 4 != 0) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  for (size_t st = 8; st + 3 <= box; st += 4) {
    if (st == 12) continue;  // the minor version
    if (d.substr(st, 3) == "mp4") return true;
  }
  return false;
}

// Any control byte except tab, LF, FF, CR and ESC (0x1B) makes the data count as binary.
bool LooksBinary(std::string_view d) {
  for (unsigned char b : d) {
    if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) return true;
  }
  return false;
}
}  // namespace

std::string_view DetectContentType(std::string_view data) {
  // Data past the first kSniffLen bytes never affects the result.
  if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);
  size_t firstNonWS = 0;
  while (firstNonWS < data.size() && IsWS(static_cast<unsigned char>(data[firstNonWS]))) ++firstNonWS;

  if (auto t = MatchHTML(data, firstNonWS); !t.empty()) return t;
  for (const auto& m : kMasked) {
    if (MatchMasked(m.skipWS ? data.substr(firstNonWS) : data, m.pat, m.mask)) return m.type;
  }
  for (const auto& s : kSigs) {
    switch (s.kind) {
      case Sig::kExact:
        // When the data is shorter than the signature, the substring is shorter too and never
        // compares equal.
        if (data.substr(0, s.pat.size()) == s.pat) return s.type;
        break;
      case Sig::kMask:
        if (MatchMasked(data, s.pat, s.mask)) return s.type;
        break;
      case Sig::kMp4:
        if (MatchMp4(data)) return s.type;
        break;
    }
  }
  // Empty data matches nothing above and holds no binary byte, so it comes out as "text/plain;
  // charset=utf-8".
  if (!LooksBinary(data.substr(firstNonWS))) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace tavro::http
