#include "util/notice_file.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using util::notice_file::Read;

// Runs a test inside a scratch working directory, since the notice is named relative to it.
class NoticeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("notice-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  static void Write(const char* name, const std::string& text) {
    std::ofstream(name, std::ios::binary | std::ios::trunc) << text;
  }
  fs::path old_, dir_;
};

TEST_F(NoticeFile, MissingFileNamesTheFullPath) {
  auto n = Read("flag", 100);
  EXPECT_EQ(n.error, "open " + (dir_ / "flag").string() + ": No such file or directory");
  EXPECT_TRUE(n.text.empty());
}

TEST_F(NoticeFile, EveryEditIsSeenAtOnce) {
  Write("flag", "first\n");
  EXPECT_EQ(Read("flag", 100).text, "first\n");
  Write("flag", "again\n");  // same size, within the same clock tick
  EXPECT_EQ(Read("flag", 100).text, "again\n");
  Write("flag.new", "replaced by rename");
  fs::rename("flag.new", "flag");
  EXPECT_EQ(Read("flag", 100).text, "replaced by rename");
  Write("flag", "");
  auto empty = Read("flag", 100);
  EXPECT_TRUE(empty.error.empty());
  EXPECT_EQ(empty.text, "");
  Write("flag", std::string(100, 'a') + "beyond");
  EXPECT_EQ(Read("flag", 100).text, std::string(100, 'a'));
  EXPECT_EQ(Read("flag", 4).text, "aaaa");
  fs::remove("flag");
  EXPECT_NE(Read("flag", 100).error.find("No such file"), std::string::npos);
}

// Once the file has been still for a while its bytes are kept; an edit after that must still
// replace them, including one that keeps the size.
TEST_F(NoticeFile, KeptCopyIsDroppedOnEdit) {
  Write("flag", "settled\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  EXPECT_EQ(Read("flag", 100).text, "settled\n");
  EXPECT_EQ(Read("flag", 100).text, "settled\n");
  Write("flag", "changed\n");
  EXPECT_EQ(Read("flag", 100).text, "changed\n");
  fs::remove("flag");
  EXPECT_FALSE(Read("flag", 100).error.empty());
}

// Each thread keeps its own copy; an edit made on one thread reaches a copy kept on another,
// also when the other thread did not look at the directory in between.
TEST_F(NoticeFile, EditOnOneThreadReachesCopiesOfOthers) {
  Write("flag", "settled\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  std::promise<void> edited;
  std::promise<std::string> before;
  std::thread reader([&, wait = edited.get_future()]() mutable {
    Read("flag", 100);
    before.set_value(Read("flag", 100).text);
    wait.wait();
    EXPECT_EQ(Read("flag", 100).text, "revised\n");
    EXPECT_EQ(Read("flag", 100).text, "revised\n");
  });
  EXPECT_EQ(before.get_future().get(), "settled\n");
  EXPECT_EQ(Read("flag", 100).text, "settled\n");
  Write("flag", "revised\n");
  edited.set_value();
  reader.join();
}

}  // namespace
