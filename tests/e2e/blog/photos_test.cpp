// Uploaded images on the real blog: stored without their metadata, upright, capped, beside their
// width variants and WebP versions; WebP answered to browsers that take it; the catalogs' pages
// sizing their images; and images that are damaged, lying or too large refused without a trace.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>
#include <thread>

#include "tests/e2e/blog/blog_server.h"
#include "tests/support/photo_fixtures.h"

namespace e2e {
namespace {

namespace ph = tavro::testing::photos;

// Low enough that an image over it is quick to make, high enough for every photo stored here.
constexpr int64_t kPixelLimit = 5'000'000;

class Photos : public ::testing::Test {
 protected:
  void SetUp() override {
    E2E_REQUIRE_DB();
    blog_ = std::make_unique<BlogServer>("photo_max_pixels = " + std::to_string(kPixelLimit) + "\n");
    ASSERT_TRUE(blog_->ok()) << blog_->failure();
  }
  nlohmann::json Upload(const std::string& name, const std::string& content) {
    Multipart m;
    m.File("image", name, content);
    HttpResponse r = blog_->PostMultipart("/api/upload", m, BlogServer::Admin());
    EXPECT_EQ(r.status, 200) << r.body;
    return nlohmann::json::parse(r.body);
  }
  // Every file below static/, with the directories, for "nothing was written".
  std::set<std::string> Tree() {
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(blog_->workdir() / "static")) out.insert(e.path().string());
    return out;
  }
  // The names in a directory that begin with `prefix`.
  static std::set<std::string> Named(const fs::path& dir, const std::string& prefix) {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) {
      std::string n = e.path().filename().string();
      if (n.rfind(prefix, 0) == 0) out.insert(n);
    }
    return out;
  }
  std::unique_ptr<BlogServer> blog_;
};

// Metadata is gone both as libvips reads the file and as bytes: the markers planted in the EXIF
// (camera, GPS), the XMP and the comment do not appear anywhere in it.
void ExpectClean(const std::string& bytes, const std::string& what) {
  SCOPED_TRACE(what);
  ph::Seen seen = ph::Inspect(bytes);
  ASSERT_TRUE(seen.ok) << "not an image libvips reads";
  EXPECT_TRUE(seen.fields.empty()) << "metadata left: " << ::testing::PrintToString(seen.fields);
  EXPECT_EQ(seen.orientation, 0);
  for (std::string_view marker : {std::string_view("Exif\0\0", 6), ph::kCameraMake, ph::kXmpMarker,
                                  ph::kCommentMarker, std::string_view("http://ns.adobe.com/xap/1.0/")})
    EXPECT_EQ(bytes.find(marker), std::string::npos) << "found " << marker;
}

TEST_F(Photos, StoredWithoutMetadataUprightCappedWithVariants) {
  struct Case {
    std::string name;     // the upload's file name
    std::string content;  // what is sent
    std::string ext;      // the variants' format
    int width, height;    // stored (one frame)
    std::vector<int> widths;
    int frames;
  };
  // The camera photo has Orientation 6 (turn right): 3000 x 1500 stands up as 1500 x 3000, then the
  // longest side is capped at the default 2560.
  const Case cases[] = {
      {"camera.jpg", ph::CameraJpeg(3000, 1500, 6), "jpg", 1280, 2560, {480, 960}, 1},
      {"small.jpg", ph::CameraJpeg(64, 32, 6), "jpg", 32, 64, {}, 1},
      {"wide.jpg", ph::CameraJpeg(2000, 1000, 1), "jpg", 2000, 1000, {480, 960, 1600}, 1},
      {"commented.png", ph::CommentedPng(1000, 500), "png", 1000, 500, {480, 960}, 1},
      {"moving.gif", ph::AnimatedGif(600, 400, 3), "gif", 600, 400, {480}, 3},
      {"photo.webp", ph::WebP(700, 300), "webp", 700, 300, {480}, 1},
      {"picture.avif", ph::Avif(640, 480), "avif", 640, 480, {480}, 1},
      // An image is an image whatever its name says; the variants carry its real format.
      {"notes.txt", ph::CameraJpeg(500, 400, 1), "jpg", 500, 400, {480}, 1},
  };
  {
    ph::Seen camera = ph::Inspect(cases[0].content);
    ASSERT_EQ(camera.orientation, 6);
    ASSERT_NE(std::find(camera.fields.begin(), camera.fields.end(), "exif-ifd3-GPSLatitude"), camera.fields.end());
    ASSERT_NE(cases[0].content.find(ph::kXmpMarker), std::string::npos);
  }
  const fs::path dir = blog_->workdir() / "static/uploads/usercontents/editor";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = Upload(c.name, c.content);
    ASSERT_EQ(answer["success"], true) << answer.dump();
    EXPECT_EQ(answer["link"], "/static/uploads/usercontents/editor/" + c.name);

    std::set<std::string> want{c.name, c.name + "..json"};
    if (c.ext != "webp") want.insert(c.name + "..webp");
    for (int w : c.widths) {
      want.insert(c.name + ".." + std::to_string(w) + "w." + c.ext);
      want.insert(c.name + ".." + std::to_string(w) + "w.webp");
    }
    // Exactly these: no temporary file either.
    EXPECT_EQ(Named(dir, c.name), want);
    EXPECT_EQ(Named(dir, ".").size(), 0u);

    for (const std::string& file : want) {
      if (file == c.name + "..json") continue;
      const std::string bytes = ReadFile(dir / file);
      ExpectClean(bytes, file);
      ph::Seen seen = ph::Inspect(bytes);
      EXPECT_EQ(seen.pages, c.frames) << file;
      const bool webp = file.size() > 5 && file.substr(file.size() - 5) == ".webp";
      EXPECT_NE(seen.loader.find(webp ? "Webp" : c.ext == "jpg" ? "Jpeg" : c.ext == "png" ? "Png"
                                 : c.ext == "gif" ? "Nsgif" : c.ext == "avif" ? "Heif" : "Webp"),
                std::string::npos)
          << file << " read by " << seen.loader;
      // Full size, or a variant keeping the proportions.
      int w = c.width;
      for (int v : c.widths)
        if (file.find(".." + std::to_string(v) + "w.") != std::string::npos) w = v;
      EXPECT_EQ(seen.width, w) << file;
      EXPECT_NEAR(seen.pageHeight, static_cast<double>(c.height) * w / c.width, 1.0) << file;
    }
    auto sidecar = nlohmann::json::parse(ReadFile(dir / (c.name + "..json")));
    EXPECT_EQ(sidecar["width"], c.width);
    EXPECT_EQ(sidecar["height"], c.height);
    EXPECT_EQ(sidecar["widths"], c.widths);
    EXPECT_EQ(sidecar["ext"], c.ext);
  }

  // The same name again replaces the image and its variants; none of the old ones is left over.
  auto again = Upload("wide.jpg", ph::CameraJpeg(1000, 800, 1));
  ASSERT_EQ(again["success"], true);
  EXPECT_EQ(Named(dir, "wide.jpg"), (std::set<std::string>{"wide.jpg", "wide.jpg..json", "wide.jpg..webp",
                                                            "wide.jpg..480w.jpg", "wide.jpg..480w.webp",
                                                            "wide.jpg..960w.jpg", "wide.jpg..960w.webp"}));
  EXPECT_EQ(ph::Inspect(ReadFile(dir / "wide.jpg")).width, 1000);
  EXPECT_EQ(ph::Inspect(ReadFile(dir / "wide.jpg..webp")).width, 1000);
  EXPECT_EQ(ph::Inspect(ReadFile(dir / "wide.jpg..480w.jpg")).pageHeight, 384);
  EXPECT_EQ(nlohmann::json::parse(ReadFile(dir / "wide.jpg..json"))["widths"], (std::vector<int>{480, 960}));
  // A WebP under a name that had a JPEG: its variants take the old WebP versions' names, and the
  // old full-size WebP version goes, or it would be answered instead of the new image.
  ASSERT_EQ(Upload("wide.jpg", ph::WebP(1100, 500))["success"], true);
  EXPECT_EQ(Named(dir, "wide.jpg"), (std::set<std::string>{"wide.jpg", "wide.jpg..json", "wide.jpg..480w.webp",
                                                            "wide.jpg..960w.webp"}));
  EXPECT_EQ(ph::Inspect(ReadFile(dir / "wide.jpg..960w.webp")).pageHeight, 436);
  EXPECT_EQ(blog_->Get("/static/uploads/usercontents/editor/wide.jpg", {{"Accept", "image/webp"}}).body,
            ReadFile(dir / "wide.jpg"));
}

// Photos are stored one at a time; uploads sent together wait their turn and all get through.
TEST_F(Photos, UploadsSentTogetherAllGetStored) {
  const std::string photo = ph::CameraJpeg(1800, 1200, 6);
  std::vector<std::thread> senders;
  std::vector<nlohmann::json> answers(5);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    senders.emplace_back([&, i] {
      Multipart m;
      m.File("image", "together" + std::to_string(i) + ".jpg", photo);
      HttpResponse r = blog_->PostMultipart("/api/upload", m, BlogServer::Admin());
      answers[i] = r.status == 200 ? nlohmann::json::parse(r.body) : nlohmann::json{{"status", r.status}};
    });
  }
  for (auto& t : senders) t.join();
  const fs::path dir = blog_->workdir() / "static/uploads/usercontents/editor";
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(answers[i]["success"], true) << answers[i].dump();
    EXPECT_EQ(ph::Inspect(ReadFile(dir / ("together" + std::to_string(i) + ".jpg"))).width, 1200);
  }
}

TEST_F(Photos, WebPForBrowsersThatTakeIt) {
  ASSERT_EQ(Upload("a.jpg", ph::CameraJpeg(1200, 800))["success"], true);
  ASSERT_EQ(Upload("b.webp", ph::WebP(600, 400))["success"], true);
  const fs::path dir = blog_->workdir() / "static/uploads/usercontents/editor";
  const std::string base = "/static/uploads/usercontents/editor/";
  struct Case {
    std::string target;
    std::string accept;  // "" for none
    std::string type;
    std::string file;  // whose bytes come back
    bool varies;
  };
  const std::string chrome = "image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8";
  const Case cases[] = {
      {base + "a.jpg", chrome, "image/webp", "a.jpg..webp", true},
      {base + "a.jpg", "image/webp", "image/webp", "a.jpg..webp", true},
      {base + "a.jpg", "image/png,image/*;q=0.8,*/*;q=0.5", "image/jpeg", "a.jpg", true},
      {base + "a.jpg", "image/webp;q=0", "image/jpeg", "a.jpg", true},
      {base + "a.jpg", "", "image/jpeg", "a.jpg", true},
      {base + "a.jpg..480w.jpg", chrome, "image/webp", "a.jpg..480w.webp", true},
      {base + "a.jpg..480w.jpg", "*/*", "image/jpeg", "a.jpg..480w.jpg", true},
      // However the path is spelt, the answer is the same file's.
      {"/static/./uploads//usercontents/editor/a.jpg", chrome, "image/webp", "a.jpg..webp", true},
      // A WebP upload has no other version to choose from.
      {base + "b.webp", chrome, "image/webp", "b.webp", false},
      {base + "b.webp", "", "image/webp", "b.webp", false},
  };
  for (const auto& c : cases) {
    for (const char* method : {"GET", "HEAD"}) {
      SCOPED_TRACE(std::string(method) + " " + c.target + " Accept: " + c.accept);
      Headers h;
      if (!c.accept.empty()) h.emplace_back("Accept", c.accept);
      HttpResponse r = Request(blog_->port(), method, c.target, h);
      ASSERT_EQ(r.status, 200);
      EXPECT_EQ(r.Header("content-type"), c.type);
      const std::string want = ReadFile(dir / c.file);
      EXPECT_EQ(r.Header("content-length"), std::to_string(want.size()));
      if (std::string(method) == "GET") {
        EXPECT_TRUE(r.body == want) << "not the bytes of " << c.file;
      }
      const auto vary = r.All("vary");
      EXPECT_EQ(std::find(vary.begin(), vary.end(), "Accept") != vary.end(), c.varies)
          << ::testing::PrintToString(vary);
      EXPECT_EQ(r.Header("x-content-type-options"), "nosniff");
    }
  }
}

TEST_F(Photos, CatalogPagesSizeTheirImages) {
  Multipart add;
  add.Field("name", "News").Field("ident", "news").Field("resume", "r").Field("display_order", "1");
  add.File("img", "photo.JPG", ph::CameraJpeg(2000, 1000, 8));
  ASSERT_EQ(blog_->PostMultipart("/me/catalog/add", add, BlogServer::Admin()).body, "Add success");
  const std::string url = blog_->Text("SELECT img_url FROM bb_catalog WHERE ident = 'news'");
  ASSERT_TRUE(std::regex_match(url, std::regex("/static/uploads/usercontents/catalogs/news_[0-9]+\\.JPG"))) << url;
  // Orientation 8 (turn left): stored 1000 x 2000, the longest side under the cap.
  const std::string srcset = "srcset=\"" + url + "..480w.jpg 480w, " + url + "..960w.jpg 960w, " + url + " 1000w\"";

  // Images stored before sidecars existed, or put there by hand, show as they did.
  const fs::path catalogs = blog_->workdir() / "static/uploads/usercontents/catalogs";
  WriteFile(catalogs / "old_1.png", ph::CommentedPng(40, 30));
  blog_->Exec("INSERT INTO bb_catalog (ident, name, resume, display_order, img_url) VALUES "
              "('old', 'Old', '', 0, '/static/uploads/usercontents/catalogs/old_1.png')");
  // A sidecar is read from disk when the process has not stored the image itself.
  WriteFile(catalogs / "hand_1.png", ph::CommentedPng(900, 300));
  WriteFile(catalogs / "hand_1.png..json", R"({"width":900,"height":300,"widths":[480],"ext":"png"})");
  blog_->Exec("INSERT INTO bb_catalog (ident, name, resume, display_order, img_url) VALUES "
              "('hand', 'Hand', '', 0, '/static/uploads/usercontents/catalogs/hand_1.png')");
  const std::string handSrcset = "srcset=\"/static/uploads/usercontents/catalogs/hand_1.png..480w.png 480w, "
                                 "/static/uploads/usercontents/catalogs/hand_1.png 900w\"";

  const std::string id = std::to_string(blog_->Scalar("SELECT id FROM bb_catalog WHERE ident = 'news'"));
  struct Page {
    std::string target;
    bool admin;
  };
  for (const Page& p : {Page{"/", false}, Page{"/catalog/news", false}, Page{"/me/catalog/edit?id=" + id, true}}) {
    SCOPED_TRACE(p.target);
    HttpResponse r = blog_->Get(p.target, p.admin ? BlogServer::Admin() : Headers{});
    ASSERT_EQ(r.status, 200);
    std::size_t img = r.body.find("<img src=\"" + url + "\"");
    ASSERT_NE(img, std::string::npos) << r.body;
    const std::string tag = r.body.substr(img, r.body.find('>', img) - img);
    EXPECT_NE(tag.find(srcset), std::string::npos) << tag;
    EXPECT_NE(tag.find("sizes=\""), std::string::npos) << tag;
    EXPECT_NE(tag.find("width=\"1000\" height=\"2000\""), std::string::npos) << tag;
  }
  HttpResponse home = blog_->Get("/");
  EXPECT_NE(home.body.find(handSrcset), std::string::npos);
  std::size_t old = home.body.find("<img src=\"/static/uploads/usercontents/catalogs/old_1.png\"");
  ASSERT_NE(old, std::string::npos);
  EXPECT_EQ(home.body.substr(old, home.body.find('>', old) - old).find("srcset"), std::string::npos);
  // Every address in the srcset answers.
  for (const std::string& v : {url + "..480w.jpg", url + "..960w.jpg", url})
    EXPECT_EQ(blog_->Get(v).status, 200) << v;
}

// Damaged, lying and oversized images, through the editor's upload and the catalog form.
TEST_F(Photos, RefusedImagesLeaveNothingBehind) {
  const std::string photo = ph::CameraJpeg(800, 600);
  struct Case {
    std::string name, content, message;
  };
  const Case cases[] = {
      {"truncated.jpg", photo.substr(0, photo.size() / 2), "could not be read"},
      {"truncated.png", ph::CommentedPng(300, 200).substr(0, 200), "could not be read"},
      {"zero.png", "", "the file is empty"},
      {"bomb.jpg", ph::JpegClaiming(60000, 60000), "too large: 60000 x 60000 pixels"},
      {"notes.jpg", "These are notes, not a picture.\n", "not a PNG, JPEG, GIF, WebP or AVIF image"},
      {"signature.png", std::string("\x89PNG\r\n\x1a\n", 8) + "fake image bytes", "could not be read"},
      {"large.jpg", ph::CameraJpeg(2500, 2100), "too large: 2500 x 2100 pixels"},
      // Each frame is small; together they are over the limit.
      {"long.gif", ph::AnimatedGif(700, 700, 11), "in 11 frames"},
  };
  const auto before = Tree();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    auto answer = Upload(c.name, c.content);
    EXPECT_EQ(answer["success"], false);
    EXPECT_FALSE(answer.contains("link"));
    EXPECT_NE(answer.value("message", "").find(c.message), std::string::npos) << answer.dump();
    EXPECT_EQ(Tree(), before);

    const std::string ident = "refused" + std::to_string(i);
    Multipart add;
    add.Field("name", "N").Field("ident", ident).Field("resume", "").File("img", c.name, c.content);
    HttpResponse r = blog_->PostMultipart("/me/catalog/add", add, BlogServer::Admin());
    EXPECT_NE(r.body.find(c.message), std::string::npos) << r.body;
    EXPECT_EQ(blog_->Scalar("SELECT COUNT(*) FROM bb_catalog WHERE ident = '" + ident + "'"), 0);
    EXPECT_EQ(Tree(), before);
  }

  // Editing a catalog with a refused image changes nothing and says why.
  Multipart add;
  add.Field("name", "Kept").Field("ident", "kept").File("img", "good.png", ph::CommentedPng(50, 40));
  ASSERT_EQ(blog_->PostMultipart("/me/catalog/add", add, BlogServer::Admin()).body, "Add success");
  const std::string url = blog_->Text("SELECT img_url FROM bb_catalog WHERE ident = 'kept'");
  const auto stored = Tree();
  Multipart edit;
  edit.Field("name", "Changed").Field("ident", "kept").Field("catalog_id",
                                                              std::to_string(blog_->Scalar("SELECT id FROM bb_catalog")));
  edit.File("img", "bomb.jpg", ph::JpegClaiming(60000, 60000));
  HttpResponse r = blog_->PostMultipart("/me/catalog/edit", edit, BlogServer::Admin());
  EXPECT_NE(r.body.find("too large"), std::string::npos) << r.body;
  EXPECT_EQ(blog_->Text("SELECT name FROM bb_catalog"), "Kept");
  EXPECT_EQ(blog_->Text("SELECT img_url FROM bb_catalog"), url);
  EXPECT_EQ(Tree(), stored);
}

}  // namespace
}  // namespace e2e
