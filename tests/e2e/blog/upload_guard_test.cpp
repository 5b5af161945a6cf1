// The image upload is an administrator change like the others: refused when the browser marks it
// as sent by another site, and only for images judged by their content that decode. Whatever sits under
// static/uploads/ is served so that it cannot act as a page of the blog.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "controllers/api_controller.h"
#include "tests/e2e/blog/blog_server.h"
#include "tests/e2e/blog/samples.h"

namespace e2e {
namespace {

// Every entry below static/, for "nothing was written".
std::set<std::string> Tree(const fs::path& workdir) {
  std::set<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(workdir / "static")) out.insert(e.path().string());
  return out;
}

struct Mark {
  std::string name;
  Headers headers;
  bool passes;
};

std::vector<Mark> Marks(int port) {
  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  return {
      {"no marks", {}, true},
      {"same-origin", {{"Sec-Fetch-Site", "same-origin"}}, true},
      {"none", {{"Sec-Fetch-Site", "none"}}, true},
      {"own Origin", {{"Origin", own}}, true},
      {"same-origin beside a foreign Origin",
       {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://evil.example"}},
       true},
      {"cross-site", {{"Sec-Fetch-Site", "cross-site"}}, false},
      {"same-site", {{"Sec-Fetch-Site", "same-site"}}, false},
      {"unknown Sec-Fetch-Site", {{"Sec-Fetch-Site", "cross-origin"}}, false},
      {"cross-site beside the own Origin", {{"Sec-Fetch-Site", "cross-site"}, {"Origin", own}}, false},
      {"foreign Origin", {{"Origin", "http://evil.example"}}, false},
      {"Origin null", {{"Origin", "null"}}, false},
  };
}

class UploadGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    E2E_REQUIRE_DB();
    blog_ = std::make_unique<BlogServer>();
    ASSERT_TRUE(blog_->ok()) << blog_->failure();
  }
  // The answer's JSON; a request the HTTP layer refused as malformed counts as success false.
  nlohmann::json Post(const Multipart& form, const Headers& marks) {
    HttpResponse r = blog_->PostMultipart("/api/upload", form, BlogServer::Admin(marks));
    if (r.status == 400) return {{"success", false}};
    EXPECT_EQ(r.status, 200) << r.body;
    return nlohmann::json::parse(r.body);
  }
  std::unique_ptr<BlogServer> blog_;
};

// Site marks x file kinds: stored exactly when the mark passes and the content is an image.
TEST_F(UploadGuard, SiteMarksByFileKinds) {
  const auto marks = Marks(blog_->port());
  const auto samples = UploadSamples();
  for (std::size_t m = 0; m < marks.size(); ++m) {
    for (const auto& sample : samples) {
      SCOPED_TRACE(marks[m].name + " x " + sample.kind);
      const std::string name = "m" + std::to_string(m) + "-" + sample.filename;
      Multipart form;
      form.File("image", name, sample.content);
      auto before = Tree(blog_->workdir());
      auto answer = Post(form, marks[m].headers);
      const bool stored = marks[m].passes && sample.image;
      EXPECT_EQ(answer["success"], stored);
      const fs::path file = blog_->workdir() / "static/uploads/usercontents/editor" / name;
      if (stored) {
        EXPECT_EQ(answer["link"], "/static/uploads/usercontents/editor/" + name);
        // Stored afresh (photos_test.cpp checks how), still a picture.
        EXPECT_TRUE(tavro::testing::photos::Inspect(ReadFile(file)).ok);
      } else {
        EXPECT_FALSE(answer.contains("link"));
        EXPECT_EQ(Tree(blog_->workdir()), before);
      }
    }
  }
}

// A raw file part, for names the test client's helper would not write.
std::string RawFilePart(const Multipart& form, const std::string& disposition, const std::string& content) {
  return "--" + form.boundary + "\r\nContent-Disposition: form-data; name=\"image\"; " + disposition +
         "\r\nContent-Type: image/png\r\n\r\n" + content + "\r\n";
}

TEST_F(UploadGuard, BadNamesAndSizesWriteNothing) {
  const std::string png = SmallPng();
  struct Case {
    std::string name;
    std::string disposition;  // the file part's parameters after name="image"
    std::string savepath;     // "" for none
    std::string content;
  };
  const Case cases[] = {
      {"parent in the name", "filename=\"../up.png\"", "", png},
      {"parents deep in the name", "filename=\"../../../../etc/up.png\"", "", png},
      {"absolute name", "filename=\"/tmp/up.png\"", "", png},
      {"backslashes", "filename=\"..\\\\up.png\"", "", png},
      {"dots inside the name", "filename=\"a..png\"", "", png},
      {"slash through RFC 2231", "filename*=UTF-8''..%2Fup.png", "", png},
      {"NUL through RFC 2231", "filename*=UTF-8''up.png%00.html", "", png},
      {"line feed through RFC 2231", "filename*=UTF-8''up%0A.png", "", png},
      {"escape character", "filename=\"up\x1b[31m.png\"", "", png},
      {"DEL", "filename=\"up\x7f.png\"", "", png},
      {"control character in savepath", "filename=\"up.png\"", "/usercontents/a\x01", png},
      {"NUL in savepath", "filename=\"up.png\"", std::string("/usercontents/a\0b", 17), png},
      {"parent in savepath", "filename=\"up.png\"", "/usercontents/../..", png},
      {"dots in savepath", "filename=\"up.png\"", "/usercontents/a..b", png},
      {"empty part", "filename=\"up.png\"", "", ""},
      {"one byte too large", "filename=\"up.png\"", "/big",
       png + std::string(static_cast<std::size_t>(controllers::kMaxUploadBytes) - png.size() + 1, '\0')},
  };
  const auto before = Tree(blog_->workdir());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Multipart form;
    if (!c.savepath.empty()) form.Field("savepath", c.savepath);
    form.body += RawFilePart(form, c.disposition, c.content);
    auto answer = Post(form, {});
    EXPECT_EQ(answer["success"], false);
    EXPECT_EQ(Tree(blog_->workdir()), before);
  }
  EXPECT_FALSE(fs::exists(blog_->workdir() / "up.png"));
  EXPECT_FALSE(fs::exists("/tmp/up.png"));

  // The largest image allowed is stored, in a folder made for it.
  Multipart largest;
  largest.Field("savepath", "/big");
  const std::size_t limit = static_cast<std::size_t>(controllers::kMaxUploadBytes);
  largest.body += RawFilePart(largest, "filename=\"up.png\"", png + std::string(limit - png.size(), '\0'));
  EXPECT_EQ(Post(largest, {})["success"], true);
  EXPECT_TRUE(tavro::testing::photos::Inspect(ReadFile(blog_->workdir() / "static/uploads/big/up.png")).ok);
}

// Files already under static/uploads/ (copied by hand, or stored before uploads were judged).
TEST_F(UploadGuard, ServedFilesNeverActAsPages) {
  const fs::path dir = blog_->workdir() / "static/uploads/usercontents/editor";
  fs::create_directories(dir);
  const std::string html = "<!doctype html><script>alert(document.cookie)</script>";
  WriteFile(dir / "page.html", html);
  WriteFile(dir / "logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>");
  WriteFile(dir / "feed.xml", "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"/>");
  WriteFile(dir / "noext", html);
  WriteFile(dir / "photo.png", SmallPng());
  WriteFile(dir / "PHOTO.JPG", "\xff\xd8\xff\xe0" + std::string(16, '\0'));
  WriteFile(blog_->workdir() / "static/site.html", "<p>a page of the theme</p>");

  struct Case {
    std::string target;
    bool attachment;  // not a plain image type: downloaded, never shown
    std::string type;
  };
  const Case cases[] = {
      {"/static/uploads/usercontents/editor/page.html", true, "text/html"},
      {"/static/uploads/usercontents/editor/logo.svg", true, "image/svg+xml"},
      {"/static/uploads/usercontents/editor/feed.xml", true, ""},
      {"/static/uploads/usercontents/editor/noext", true, ""},
      {"/static/uploads/usercontents/editor/photo.png", false, "image/png"},
      {"/static/uploads/usercontents/editor/PHOTO.JPG", false, "image/jpeg"},
      // However the path is spelt.
      {"/static/./uploads/usercontents/editor/page.html", true, "text/html"},
      {"/static//uploads/usercontents//editor/page.html", true, "text/html"},
      {"/static/x/../uploads/usercontents/editor/page.html", true, "text/html"},
      {"/static/%75ploads/usercontents/editor/page.html", true, "text/html"},
  };
  for (const auto& c : cases) {
    for (const char* method : {"GET", "HEAD"}) {
      SCOPED_TRACE(std::string(method) + " " + c.target);
      HttpResponse r = Request(blog_->port(), method, c.target);
      ASSERT_EQ(r.status, 200);
      if (!c.type.empty()) {
        EXPECT_EQ(r.Header("content-type").rfind(c.type, 0), 0u) << r.Header("content-type");
      }
      EXPECT_EQ(r.Header("x-content-type-options"), "nosniff");
      const std::string csp = r.Header("content-security-policy");
      EXPECT_NE(csp.find("sandbox"), std::string::npos) << csp;
      EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << csp;
      EXPECT_EQ(r.Header("content-disposition"), c.attachment ? "attachment" : "");
    }
  }
  // The theme's own files are not uploads: no sandbox, shown as they are.
  HttpResponse theme = blog_->Get("/static/site.html");
  EXPECT_EQ(theme.status, 200);
  EXPECT_EQ(theme.Header("content-security-policy"), "frame-ancestors 'none'");
  EXPECT_EQ(theme.Header("content-disposition"), "");
}

}  // namespace
}  // namespace e2e
