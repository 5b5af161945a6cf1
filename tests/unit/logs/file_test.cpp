/*
 * Checks the file output. It writes uncoloured lines to the configured file and applies the level
 * and permission from its JSON config. With "daily" it moves finished days aside to
 * app.YYYY-MM-DD.NNN.log, using the next number not already taken. Each test works in its own
 * fresh temporary directory, and Config builds the JSON that points at app.log inside it.
 */
#include "tavro/logs/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tavro/logs/zel_logger.h"
#include "test_util.h"

namespace {

using namespace logs_test;
namespace fs = std::filesystem;
namespace logs = tavro::logs;

class FileTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, so each test gets a new empty directory, and TearDown
  // deletes it.
  void SetUp() override {
    SetZone("UTC0");
    std::string tmpl = (fs::temp_directory_path() / "tavro-logs-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    path = (dir / "app.log").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  static std::string Read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // `extra` must begin with a comma, because it is spliced in after the filename field and before
  // the closing brace.
  std::string Config(const std::string& extra = "") const {
    return R"({"filename": ")" + path + "\"" + extra + "}";
  }

  fs::path dir;
  std::string path;
};

// DelLogger closes the file and SetLogger opens it again. The third line shows that reopening
// appends rather than truncates. Stream text keeps its own "[HTTP]" prefix.
TEST_F(FileTest, WritesPlainLinesAndAppendsWhenReopened) {
  logs::ZelLogger l;
  l.SetClock([] { return Utc(2018, 3, 2, 13, 5, 9, 42); });
  ASSERT_FALSE(l.SetLogger("file", Config()));
  l.Info("first %d", 1);
  l.Write("[HTTP] raw\n");
  ASSERT_FALSE(l.DelLogger("file"));
  ASSERT_FALSE(l.SetLogger("file", Config()));
  l.Error("after reopening");
  l.Flush();
  EXPECT_EQ(Read(path),
            "2018/03/02 13:05:09.042 [I] first 1\n"
            "2018/03/02 13:05:09.042 [HTTP] raw\n"
            "2018/03/02 13:05:09.042 [E] after reopening\n");
}

// Level 3 keeps Error and drops Warn. The octal text "0600" becomes the new file's mode bits.
TEST_F(FileTest, LevelAndPermissionFromTheConfig) {
  logs::ZelLogger l;
  ASSERT_FALSE(l.SetLogger("file", Config(R"(, "level": 3, "perm": "0600")")));
  l.Warn("dropped");
  l.Error("kept");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = Read(path);
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_NE(text.find("[E] kept\n"), std::string::npos);
}

// A write whose local date differs from the current file's renames that file with the old date
// first. The 23:59:59.999 write still belongs to 2 March. Because .001 for 3 March already exists,
// day two goes to .002. Day three stays in app.log.
TEST_F(FileTest, DailyRotationMovesTheDaysLinesAside) {
  logs::FileWriter w;
  ASSERT_FALSE(w.Init(Config(R"(, "daily": true)")));
  ASSERT_FALSE(w.WriteMsg(Utc(2018, 3, 2, 10, 0, 0), "[I] day one a", logs::LevelInfo));
  ASSERT_FALSE(w.WriteMsg(Utc(2018, 3, 2, 23, 59, 59, 999), "[I] day one b", logs::LevelInfo));
  std::ofstream(dir / "app.2018-03-03.001.log") << "taken\n";
  ASSERT_FALSE(w.WriteMsg(Utc(2018, 3, 3, 0, 0, 0), "[I] day two", logs::LevelInfo));
  ASSERT_FALSE(w.WriteMsg(Utc(2018, 3, 4, 8, 0, 0), "[I] day three", logs::LevelInfo));
  w.Destroy();
  EXPECT_EQ(Read(dir / "app.2018-03-02.001.log"),
            "2018/03/02 10:00:00.000 [I] day one a\n2018/03/02 23:59:59.999 [I] day one b\n");
  EXPECT_EQ(Read(dir / "app.2018-03-03.001.log"), "taken\n");
  EXPECT_EQ(Read(dir / "app.2018-03-03.002.log"), "2018/03/03 00:00:00.000 [I] day two\n");
  EXPECT_EQ(Read(path), "2018/03/04 08:00:00.000 [I] day three\n");
}

// An existing app.log is dated by its modification time, 1 March. The first write on 2 March
// therefore moves the old file aside before it writes.
TEST_F(FileTest, DailyRotationDatesAnExistingFileByItsLastWrite) {
  std::ofstream(path) << "old line\n";
  utimbuf times{};
  times.actime = times.modtime = Clock::to_time_t(Utc(2018, 3, 1, 12, 0, 0));
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
  logs::FileWriter w;
  ASSERT_FALSE(w.Init(Config(R"(, "daily": true)")));
  ASSERT_FALSE(w.WriteMsg(Utc(2018, 3, 2, 9, 0, 0), "[I] new", logs::LevelInfo));
  EXPECT_EQ(Read(dir / "app.2018-03-01.001.log"), "old line\n");
  EXPECT_EQ(Read(path), "2018/03/02 09:00:00.000 [I] new\n");
}

// Without "daily", a date change does not rotate, and the directory keeps one file. After Destroy,
// WriteMsg returns an error, which is true.
TEST_F(FileTest, WithoutDailyTheFileKeepsGrowing) {
  logs::FileWriter w;
  ASSERT_FALSE(w.Init(Config()));
  ASSERT_FALSE(w.WriteMsg(Utc(2018, 3, 2, 10, 0, 0), "a", logs::LevelInfo));
  ASSERT_FALSE(w.WriteMsg(Utc(2018, 3, 5, 10, 0, 0), "b", logs::LevelInfo));
  EXPECT_EQ(Read(path), "2018/03/02 10:00:00.000 a\n2018/03/05 10:00:00.000 b\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  w.Destroy();
  EXPECT_TRUE(w.WriteMsg(Utc(2018, 3, 5, 10, 0, 0), "c", logs::LevelInfo));
}

// An empty config is treated like "{}". The open failure message quotes the path and adds the
// system's error text.
TEST_F(FileTest, ConfigErrors) {
  struct Case {
    std::string config;
    std::string want;
  };
  const Case cases[] = {
      {"{}", "logs: file output: the config needs a \"filename\""},
      {"", "logs: file output: the config needs a \"filename\""},
      {R"({"filename": 5})", "logs: file config: \"filename\" must be a text"},
      {Config(R"(, "daily": "yes")"), "logs: file config: \"daily\" must be true or false"},
      {Config(R"(, "perm": "rw-")"), "logs: file output: \"rw-\" is not an octal permission"},
      {"{oops", "logs: file config is not valid JSON: {oops"},
      {R"({"filename": ")" + (dir / "no" / "such.log").string() + "\"}",
       "logs: file output: open \"" + (dir / "no" / "such.log").string() +
           "\": No such file or directory"},
  };
  for (const auto& c : cases) {
    logs::FileWriter w;
    EXPECT_EQ(w.Init(c.config).message(), c.want) << c.config;
  }
}

}  // namespace
