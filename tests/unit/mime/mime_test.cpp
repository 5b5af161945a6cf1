// The extension table: size, order, the rows the framework relies on, and lookups.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tavro/mime.h"

namespace {

// The table is pinned by its row count and a few fixed positions, so adding, removing or
// reordering rows means updating these expectations.
TEST(MimeMaps, HasEveryExtensionOnceInOrder) {
  auto rows = tavro::mimemaps();
  ASSERT_EQ(rows.size(), 538u);
  EXPECT_EQ(rows.front().ext, ".3dm");
  EXPECT_EQ(rows[2].ext, ".7z");
  // A fixed index here catches any re-sort of the table, since this row does not sit where
  // alphabetical order would put it.
  EXPECT_EQ(rows[175].ext, ".flw");  // listed among the kde formats, out of alphabetical order
  EXPECT_EQ(rows.back().ext, ".mustache");
  std::set<std::string_view> seen;
  for (const auto& row : rows) {
    EXPECT_EQ(row.ext.front(), '.') << row.ext;
    EXPECT_TRUE(seen.insert(row.ext).second) << "duplicate " << row.ext;
    auto slash = row.type.find('/');
    // Each type must have the form "major/minor" with both sides non-empty: for "text/html" the
    // slash is at 4, which is above 0, and 5 is below the length 9.
    EXPECT_TRUE(slash != std::string_view::npos && slash > 0 && slash + 1 < row.type.size()) << row.ext;
  }
}

struct Row {
  const char* ext;
  const char* type;
};

TEST(MimeMaps, TellingRowsAreExact) {
  const Row rows[] = {
      {".html", "text/html"}, {".htm", "text/html"}, {".css", "text/css"},
      {".js", "application/javascript"}, {".json", "application/json"}, {".xml", "text/xml"},
      {".txt", "text/plain"}, {".csv", "text/csv"}, {".png", "image/png"},
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
      {".bmp", "image/bmp"}, {".svg", "image/svg+xml"}, {".ico", "image/x-icon"},
      {".tif", "image/tiff"}, {".tiff", "image/tiff"}, {".pdf", "application/pdf"},
      {".zip", "application/zip"}, {".gz", "application/x-compressed"}, {".tar", "application/x-tar"},
      {".7z", "application/x-7z-compressed"}, {".mp3", "audio/mpeg3"}, {".mp4", "video/mp4"},
      {".map", "application/x-navimap"},
      {".otf", "application/vnd.oasis.opendocument.formula-template"},
      {".bin", "application/mac-binary"}, {".exe", "application/octet-stream"},
  };
  // Lookups must match exactly, so a type that differs by a single character fails, and the
  // message names the extension.
  for (const Row& r : rows) EXPECT_EQ(tavro::MimeTypeByExtension(r.ext), r.type) << r.ext;
}

// Mixed-case keys still resolve, so the lookup is not case-sensitive. Unknown keys, keys without
// the leading dot and the empty key all give an empty result rather than an error.
TEST(MimeMaps, LookupFallsBackToLowerCaseAndMissesUnknown) {
  EXPECT_EQ(tavro::MimeTypeByExtension(".CSS"), "text/css");
  EXPECT_EQ(tavro::MimeTypeByExtension(".Json"), "application/json");
  EXPECT_EQ(tavro::MimeTypeByExtension(".mc$"), "application/x-magic-cap-package-1.0");
  EXPECT_EQ(tavro::MimeTypeByExtension(".nosuch"), "");
  EXPECT_EQ(tavro::MimeTypeByExtension("css"), "");  // the dot is part of the key
  EXPECT_EQ(tavro::MimeTypeByExtension(""), "");
}

}  // namespace
