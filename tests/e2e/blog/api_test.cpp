// The service API: health, Markdown preview, and the confined, administrator-only upload.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/blog/blog_server.h"
#include "tests/e2e/blog/samples.h"

namespace e2e {
namespace api_test {  // named: its program compiles several files as one unit

// This header makes /api/markdown answer in JSON; without it the reply is not JSON and has no
// success field.
const Headers kAjax = {{"X-Requested-With", "XMLHttpRequest"}};
// Computed once at start and shared by every test in the file.
const std::string kPng = SmallPng();

TEST(BlogApi, MarkdownPreview) {
  E2E_REQUIRE_DB();
  BlogServer blog;
  ASSERT_TRUE(blog.ok()) << blog.failure();

  // The same form without kAjax gets a 200 that is not JSON.
  auto plain = blog.PostForm("/api/markdown", {{"action", "preview"}, {"content", "*hi*"}});
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.Header("content-type").find("application/json"), std::string::npos);
  EXPECT_EQ(plain.body.find("success"), std::string::npos);

  struct Case {
    std::string action, content;
    bool success;
    std::string inPreview;
  };
  // The action must be exactly 'preview'; a different case or an empty action gives success false
  // and no preview key. Empty content still succeeds, with a preview that contains '</html>'.
  const Case cases[] = {
      {"preview", "*hi*", true, "<em>hi</em>"},
      {"preview", "", true, "</html>"},
      {"Preview", "*hi*", false, ""},
      {"", "*hi*", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    auto r = blog.PostForm("/api/markdown", {{"action", c.action}, {"content", c.content}}, kAjax);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("content-type"), "application/json; charset=utf-8");
    // parse throws on a body that is not JSON, which fails the test.
    auto j = nlohmann::json::parse(r.body);
    EXPECT_EQ(j["success"], c.success);
    EXPECT_EQ(j.contains("preview"), c.success);
    if (c.success) {
      EXPECT_NE(j["preview"].get<std::string>().find(c.inPreview), std::string::npos);
    }
  }
  // GET answers the same way.
  auto get = blog.Get("/api/markdown?action=preview&content=%2Ax%2A", kAjax);
  EXPECT_EQ(nlohmann::json::parse(get.body)["success"], true);
}

// Each upload test starts its own server with its own mkdtemp directory, so files written by one
// test never reach another's snapshot.
class Upload : public ::testing::Test {
 protected:
  void SetUp() override {
    E2E_REQUIRE_DB();
    blog_ = std::make_unique<BlogServer>();
    ASSERT_TRUE(blog_->ok()) << blog_->failure();
  }
  // A null savepath leaves the field out entirely rather than sending it empty, and who defaults
  // to the administrator's headers. Accepted and refused uploads alike are expected as 200 JSON
  // replies, so the outcome is in the body.
  nlohmann::json Send(const std::string& filename, const std::string& content, const std::string* savepath,
                      const Headers& who = BlogServer::Admin()) {
    Multipart m;
    if (savepath) m.Field("savepath", *savepath);
    m.File("image", filename, content);
    auto r = blog_->PostMultipart("/api/upload", m, who);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("content-type"), "application/json; charset=utf-8");
    return nlohmann::json::parse(r.body);
  }
  std::unique_ptr<BlogServer> blog_;
};

TEST_F(Upload, StoresWhereTheLinkSaysAndReplacesSameName) {
  namespace ph = tavro::testing::photos;
  // The widths 3, 5 and 7 tell the three uploads apart once stored.
  const std::string one = ph::CommentedPng(3, 2), two = ph::CommentedPng(5, 4), three = ph::CommentedPng(7, 6);
  auto first = Send("photo.png", one, nullptr);
  ASSERT_EQ(first["success"], true);
  EXPECT_EQ(first["link"], "/static/uploads/usercontents/editor/photo.png");
  // The same name again overwrites: the link is unchanged, and the stored file has the second
  // upload's width, 5.
  auto second = Send("photo.png", two, nullptr);
  EXPECT_EQ(second["link"], first["link"]);
  const std::string stored = ReadFile(blog_->workdir() / "static/uploads/usercontents/editor/photo.png");
  EXPECT_EQ(ph::Inspect(stored).width, 5);
  // The served copy is byte for byte the one on disk.
  EXPECT_EQ(blog_->Get("/static/uploads/usercontents/editor/photo.png").body, stored);

  // A savepath is placed under static/uploads as given.
  std::string savepath = "/usercontents/2018";
  auto dated = Send("photo.png", three, &savepath);
  EXPECT_EQ(dated["link"], "/static/uploads/usercontents/2018/photo.png");
  EXPECT_EQ(ph::Inspect(ReadFile(blog_->workdir() / "static/uploads/usercontents/2018/photo.png")).width, 7);
}

TEST_F(Upload, RefusedUploadsWriteNothing) {
  // Lists every path under the working directory's static tree. Comparing lists shows nothing was
  // added, but not whether an existing file's content changed.
  auto snapshot = [&] {
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(blog_->workdir().parent_path() / blog_->workdir().filename() /
                                                    "static"))
      out.insert(e.path().string());
    return out;
  };
  auto before = snapshot();
  struct Case {
    std::string name, filename;
    std::optional<std::string> savepath;
    Headers who;
  };
  // The first two cases refuse the sender; the rest refuse a savepath or file name sent by the
  // administrator.
  const Case cases[] = {
      {"visitor", "photo.png", std::nullopt, {}},
      {"forged cookie", "photo.png", std::nullopt, {{"Cookie", "bb_name=admin; bb_password=00"}}},
      {"parent savepath", "photo.png", std::string("/../../x"), BlogServer::Admin()},
      {"inner parent savepath", "photo.png", std::string("/usercontents/../../../x"), BlogServer::Admin()},
      {"no leading slash", "photo.png", std::string("usercontents"), BlogServer::Admin()},
      {"dot name", ".", std::nullopt, BlogServer::Admin()},
      {"dot-dot name", "..", std::nullopt, BlogServer::Admin()},
      // Browsers send the backslashes of a file name as they are, unescaped...
      {"backslash name", "..\\..\\evil.png", std::nullopt, BlogServer::Admin()},
      {"backslash before a letter", "a\\b.png", std::nullopt, BlogServer::Admin()},
      // ...while a client that escapes them sends ..\\..\\evil.png: the name is ..\..\evil.png all the same.
      {"escaped backslash name", "..\\\\..\\\\evil.png", std::nullopt, BlogServer::Admin()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Points into the optional, or is null when the case has no savepath.
    const std::string* sp = c.savepath ? &*c.savepath : nullptr;
    // A real image, so that only the sender or the name can be what is refused.
    auto j = Send(c.filename, kPng, sp, c.who);
    EXPECT_EQ(j["success"], false);
    EXPECT_FALSE(j.contains("link"));
    // Compared after every case, so a refusal that writes cannot hide behind another one.
    EXPECT_EQ(snapshot(), before);
  }
  // A file name with a path is refused, not cut to its last element.
  auto j = Send("../../escape.png", kPng, nullptr);
  EXPECT_EQ(j["success"], false);
  EXPECT_EQ(snapshot(), before);

  // No image part at all.
  auto none = blog_->PostForm("/api/upload", {{"savepath", ""}}, BlogServer::Admin());
  EXPECT_EQ(nlohmann::json::parse(none.body)["success"], false);
  auto get = blog_->Get("/api/upload", BlogServer::Admin());
  EXPECT_EQ(nlohmann::json::parse(get.body)["success"], false);
}

}  // namespace
}  // namespace e2e
