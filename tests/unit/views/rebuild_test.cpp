// Run mode "dev": rebuilding the files of a render picks up every edit before the next render,
// keeps the last good version when an edit breaks a template, and may skip unchanged files.
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "views_support.h"

namespace {

using tavro::testing::TempDir;
using namespace views_test;

class DevRebuild : public ::testing::Test {
 protected:
  void SetUp() override { ResetSettings("dev"); }
  TempDir tmp;
  std::string views() const { return tmp / "views"; }
};

TEST_F(DevRebuild, EditsShowAtOnceEvenWithTheSameSize) {
  tmp.Write("views/page.html", R"(<p>v1 {{template "inc/part.html"}}</p>)");
  tmp.Write("views/inc/part.html", "part-1");
  ASSERT_FALSE(tavro::AddViewPath(views()));
  EXPECT_EQ(Render(views(), "page.html"), "<p>v1 part-1</p>");

  // Same sizes, written within the same clock tick as the build: must still be seen.
  tmp.Write("views/page.html", R"(<p>v2 {{template "inc/part.html"}}</p>)");
  ASSERT_FALSE(tavro::BuildTemplate(views(), {"page.html"}));
  EXPECT_EQ(Render(views(), "page.html"), "<p>v2 part-1</p>");

  // An edit of a file the page pulls in is seen when the page is rebuilt.
  tmp.Write("views/inc/part.html", "part-2");
  ASSERT_FALSE(tavro::BuildTemplate(views(), {"page.html"}));
  EXPECT_EQ(Render(views(), "page.html"), "<p>v2 part-2</p>");
}

TEST_F(DevRebuild, BrokenEditKeepsTheLastGoodVersion) {
  LogCapture logs;
  tmp.Write("views/page.html", "<p>good {{.}}</p>");
  tmp.Write("views/other.html", "<p>other</p>");
  ASSERT_FALSE(tavro::AddViewPath(views()));
  EXPECT_EQ(Render(views(), "page.html", "x"), "<p>good x</p>");

  tmp.Write("views/page.html", "<p>bad {{if}}</p>");
  tavro::Error err = tavro::BuildTemplate(views(), {"page.html"});
  ASSERT_TRUE(err);
  EXPECT_EQ(logs.with("parse template err: page.html").size(), 1u);
  EXPECT_EQ(Render(views(), "page.html", "x"), "<p>good x</p>");
  ASSERT_FALSE(tavro::BuildTemplate(views(), {"other.html"}));
  EXPECT_EQ(Render(views(), "other.html"), "<p>other</p>");

  // The broken file stays broken: each render's rebuild reports it again.
  EXPECT_TRUE(tavro::BuildTemplate(views(), {"page.html"}));
  EXPECT_EQ(logs.with("parse template err: page.html").size(), 2u);

  tmp.Write("views/page.html", "<p>fixed {{.}}</p>");
  ASSERT_FALSE(tavro::BuildTemplate(views(), {"page.html"}));
  EXPECT_EQ(Render(views(), "page.html", "x"), "<p>fixed x</p>");
}

TEST_F(DevRebuild, UnchangedFilesMayBeSkippedButNeverAChangedOne) {
  std::string page = tmp.Write("views/page.html", "AAAA");
  ASSERT_FALSE(tavro::AddViewPath(views()));
  Age(page);
  ASSERT_FALSE(tavro::BuildTemplate(views(), {"page.html"}));  // records the aged file
  EXPECT_EQ(Render(views(), "page.html"), "AAAA");

  // A change that leaves size and time as they were is invisible to the check: skipped.
  auto mtime = std::filesystem::last_write_time(page);
  tmp.Write("views/page.html", "BBBB");
  std::filesystem::last_write_time(page, mtime);
  ASSERT_FALSE(tavro::BuildTemplate(views(), {"page.html"}));
  EXPECT_EQ(Render(views(), "page.html"), "AAAA");

  // Any other change is seen: a new time, a new size.
  std::filesystem::last_write_time(page, mtime + std::chrono::seconds(1));
  ASSERT_FALSE(tavro::BuildTemplate(views(), {"page.html"}));
  EXPECT_EQ(Render(views(), "page.html"), "BBBB");
  tmp.Write("views/page.html", "CCCCC");
  Age(page);
  ASSERT_FALSE(tavro::BuildTemplate(views(), {"page.html"}));
  EXPECT_EQ(Render(views(), "page.html"), "CCCCC");
}

TEST_F(DevRebuild, NewNeighbourAndDeletedFileAreSeen) {
  std::string page = tmp.Write("views/page.html", R"(<main>{{template "nav"}}</main>)");
  ASSERT_FALSE(tavro::AddViewPath(views()));
  Age(page);
  ASSERT_FALSE(tavro::BuildTemplate(views(), {"page.html"}));
  EXPECT_NE(Render(views(), "page.html").find("ERROR: "), std::string::npos);

  // A neighbour appears that defines the missing name; the page itself did not change.
  Age(tmp.Write("views/nav.html", R"({{define "nav"}}<nav></nav>{{end}})"));
  ASSERT_FALSE(tavro::BuildTemplate(views(), {"page.html"}));
  EXPECT_EQ(Render(views(), "page.html"), "<main><nav></nav></main>");

  // Edit the page to pull in a file, then delete that file: the rebuild fails loudly.
  Age(tmp.Write("views/page.html", R"(<main>{{template "inc/x.html"}}</main>)"));
  Age(tmp.Write("views/inc/x.html", "x"));
  ASSERT_FALSE(tavro::BuildTemplate(views(), {"page.html"}));
  EXPECT_EQ(Render(views(), "page.html"), "<main>x</main>");
  std::filesystem::remove(tmp / "views/inc/x.html");
  EXPECT_EQ(PanicText([&] { (void)tavro::BuildTemplate(views(), {"page.html"}); }),
            "can't find template file:inc/x.html");
  EXPECT_EQ(Render(views(), "page.html"), "<main>x</main>");
}

TEST_F(DevRebuild, RendersDuringRebuildsSeeWholeVersions) {
  tmp.Write("views/page.html", "<p>version 0</p>");
  tmp.Write("views/other.html", R"({{range .}}<i>{{.}}</i>{{end}})");
  ASSERT_FALSE(tavro::AddViewPath(views()));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      tavro::tmpl::Value list(tavro::tmpl::List{1, 2, 3});
      while (!stop) {
        std::string page = Render(views(), "page.html");
        if (page.size() != 16 || !page.starts_with("<p>version ")) ++bad;
        if (Render(views(), "other.html", list) != "<i>1</i><i>2</i><i>3</i>") ++bad;
      }
    });
  }
  for (int i = 1; i <= 20; ++i) {
    tmp.Write("views/page.html", "<p>version " + std::to_string(i % 10) + "</p>");
    ASSERT_FALSE(tavro::BuildTemplate(views(), {"page.html", "other.html"}));
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(Render(views(), "page.html"), "<p>version 0</p>");
}

}  // namespace
