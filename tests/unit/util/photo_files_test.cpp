// The names of an image's derived files, the sidecar's text and the WebP choice from Accept.
#include "util/photo_files.h"

#include <string>

#include <gtest/gtest.h>

namespace photo_files_test {  // named: its program compiles several files as one unit

using namespace util::photo;

TEST(PhotoFiles, VariantsAndWebPVersionsPairUp) {
  struct Case {
    std::string file, webp;
  } const cases[] = {
      // Originals: whatever their name, the version is the name and "..webp".
      {"static/uploads/a.jpg", "static/uploads/a.jpg..webp"},
      {"static/uploads/notes.txt", "static/uploads/notes.txt..webp"},
      {"static/uploads/usercontents/catalogs/news_1520000000.JPG",
       "static/uploads/usercontents/catalogs/news_1520000000.JPG..webp"},
      // A catalog ident may hold dots, even two; its name still ends in _<seconds><ext>.
      {"c/a..480w.png_1520000000.png", "c/a..480w.png_1520000000.png..webp"},
      {"c/x..5w_1.png", "c/x..5w_1.png..webp"},
      // Variants: the format's extension becomes webp.
      {"static/uploads/a.jpg..480w.jpg", "static/uploads/a.jpg..480w.webp"},
      {"/static/uploads/a.gif..1600w.gif", "/static/uploads/a.gif..1600w.webp"},
      // Near misses of the variant form are originals.
      {"a.jpg.480w.jpg", "a.jpg.480w.jpg..webp"},
      {"a.jpg..w.jpg", "a.jpg..w.jpg..webp"},
      {"a.jpg..480.jpg", "a.jpg..480.jpg..webp"},
      {"a.jpg..480w.txt", "a.jpg..480w.txt..webp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(WebPPath(c.file), c.webp);
  }
  EXPECT_EQ(VariantPath("/static/uploads/a.JPG", 480, "jpg"), "/static/uploads/a.JPG..480w.jpg");
  EXPECT_EQ(WebPPath(VariantPath("x/a.png", 960, "png")), "x/a.png..960w.webp");
  EXPECT_EQ(SidecarPath("x/a.png"), "x/a.png..json");
}

TEST(PhotoFiles, SidecarRoundTripsAndRefusesNonsense) {
  Size s{2560, 1707, {480, 960, 1600}, "jpg"};
  auto back = ParseSidecar(SidecarText(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 2560);
  EXPECT_EQ(back->height, 1707);
  EXPECT_EQ(back->widths, (std::vector<int>{480, 960, 1600}));
  EXPECT_EQ(back->ext, "jpg");

  const char* bad[] = {
      "", "not json", "[]", R"({"width":10,"height":10,"widths":[]})",
      R"({"width":0,"height":10,"widths":[],"ext":"jpg"})",
      R"({"width":10,"height":10,"widths":[10],"ext":"jpg"})",  // a variant as wide as the image
      R"({"width":10,"height":10,"widths":[],"ext":"html"})",
      R"({"width":"10","height":10,"widths":[],"ext":"jpg"})",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseSidecar(text));
  }
}

TEST(PhotoFiles, SrcsetListsVariantsThenTheImage) {
  EXPECT_EQ(Srcset("/u/a.JPG", Size{2000, 1000, {480, 960}, "jpg"}),
            "/u/a.JPG..480w.jpg 480w, /u/a.JPG..960w.jpg 960w, /u/a.JPG 2000w");
  EXPECT_EQ(Srcset("/u/small.png", Size{300, 200, {}, "png"}), "/u/small.png 300w");
}

TEST(PhotoFiles, AcceptsWebPOnlyWhenListedAndNotRefused) {
  struct Case {
    const char* accept;
    bool webp;
  } const cases[] = {
      {"image/avif,image/webp,image/apng,image/*,*/*;q=0.8", true},
      {"image/webp", true},
      {"IMAGE/WEBP", true},
      {"image/png, image/webp;q=0.5", true},
      {" image/webp ; q=1", true},
      {"image/webp;q=0", false},
      {"image/webp; q=0.000", false},
      {"image/*,*/*;q=0.8", false},
      {"", false},
      {"image/webpx", false},
      {"text/html;image/webp", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accept);
    EXPECT_EQ(AcceptsWebP(c.accept), c.webp);
  }
}

}  // namespace photo_files_test
