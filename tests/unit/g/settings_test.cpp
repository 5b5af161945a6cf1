// The blog's settings: the connection string, the password digest, the blog values and the
// statement-log switch, read through the framework's run-mode-aware configuration.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "g/g.h"
#include "tavro/config.h"
#include "tavro/orm/orm.h"
#include "tests/unit/settings/settings_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kEmptyDigest =
    "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b";

TEST(BlogSettings, ConnectionStringIsFilledUnescaped) {
  EXPECT_EQ(g::DataSourceName("blog", "s3cret", "127.0.0.1", "3306", "blog"),
            "blog:s3cret@tcp(127.0.0.1:3306)/blog?charset=utf8&loc=Asia%2FChongqing");
  // Nothing is escaped or checked: the pieces go in as they are.
  EXPECT_EQ(g::DataSourceName("", "", "", "", ""), ":@tcp(:)/?charset=utf8&loc=Asia%2FChongqing");
  EXPECT_EQ(g::DataSourceName("a b", "p%2F@x", "db.local", "33o6", "my-blog"),
            "a b:p%2F@x@tcp(db.local:33o6)/my-blog?charset=utf8&loc=Asia%2FChongqing");
}

TEST(BlogSettings, Sha384Digest) {
  EXPECT_EQ(g::Sha384Hex(""), kEmptyDigest);
  EXPECT_EQ(g::Sha384Hex("abc"),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
  EXPECT_NE(g::Sha384Hex("Secret"), g::Sha384Hex("secret"));
  EXPECT_EQ(g::Sha384Hex(std::string("a\0b", 3)).size(), 96u);
  EXPECT_NE(g::Sha384Hex(std::string("a\0b", 3)), g::Sha384Hex("a"));
}

class InitEnvTest : public ::testing::Test {
 protected:
  void SetUp() override { tavro::orm::Debug = false; }
  void TearDown() override {
    tavro::orm::Debug = false;
    g::Cfg.reset();
  }
  // Loads conf/app.conf like the process does and binds g to it.
  void Start(const std::string& conf, std::map<std::string, std::string> env = {}) {
    fx_.env = std::move(env);
    fx_.Conf(conf);
    ASSERT_FALSE(tavro::InitSettings(fx_.Source()));
    g::BindConfig();
    ASSERT_EQ(g::Cfg, tavro::AppConfig);
  }
  tavro::testing::SettingsFixture fx_;
};

TEST_F(InitEnvTest, ReadsTheBlogValues) {
  Start(
      "root_name = alice\nroot_email = a@example.invalid\nroot_pass = Hunter2\n"
      "blog_title = Notes\nblog_resume = Short lines\nblog_logo = /static/logo.png\n"
      "[prod]\nblog_title = Prod notes\n");
  (void)g::InitEnv();
  EXPECT_EQ(g::RootName, "alice");
  EXPECT_EQ(g::RootEmail, "a@example.invalid");
  EXPECT_EQ(g::RootPass, g::Sha384Hex("Hunter2"));
  EXPECT_EQ(g::RootPass.size(), 96u);
  EXPECT_EQ(g::BlogTitle, "Notes");  // the framework runs in dev: the prod section is not read
  EXPECT_EQ(g::BlogResume, "Short lines");
  EXPECT_EQ(g::BlogLogo, "/static/logo.png");

  // The run mode's section comes first; an absent root_pass is the digest of nothing.
  Start("blog_title = Notes\n[prod]\nblog_title = Prod notes\n", {{"TAVRO_RUNMODE", "prod"}});
  (void)g::InitEnv();
  EXPECT_EQ(g::BlogTitle, "Prod notes");
  EXPECT_EQ(g::RootPass, kEmptyDigest);
  EXPECT_EQ(g::RootName, "");
}

TEST_F(InitEnvTest, PhotoSettingsWithTheirDefaults) {
  struct Case {
    std::string conf;
    int side;
    int64_t pixels;
    std::vector<int> widths;
    std::string refusal;  // a part of CheckPhotoSettings' error; "" for none
  };
  const std::vector<int> defaults{480, 960, 1600};
  const Case cases[] = {
      {"", 2560, 50'000'000, defaults, ""},
      {"photo_max_side = 1200\nphoto_max_pixels = 1000000\nphoto_widths = 320, 640\n", 1200, 1'000'000, {320, 640}, ""},
      {"photo_widths = 800\n", 2560, 50'000'000, {800}, ""},
      {"photo_max_side = 0\n", 2560, 50'000'000, defaults, "photo_max_side is \"0\""},
      {"photo_max_side = 99999999\n", 2560, 50'000'000, defaults, "photo_max_side"},
      {"photo_max_pixels = -5\n", 2560, 50'000'000, defaults, "photo_max_pixels"},
      {"photo_max_pixels = 5e7\n", 2560, 50'000'000, defaults, "photo_max_pixels"},
      {"photo_widths = 480,,960\n", 2560, 50'000'000, defaults, "photo_widths"},
      {"photo_widths = 480; 960\n", 2560, 50'000'000, defaults, "positive whole numbers separated by commas"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conf);
    Start(c.conf);
    g::initCfg();
    EXPECT_EQ(g::PhotoMaxSide, c.side);
    EXPECT_EQ(g::PhotoMaxPixels, c.pixels);
    EXPECT_EQ(g::PhotoWidths, c.widths);
    tavro::Error err = g::CheckPhotoSettings();
    if (c.refusal.empty()) {
      EXPECT_FALSE(err) << err.message();
    } else {
      EXPECT_THAT(err.message(), HasSubstr(c.refusal));
    }
  }
}

TEST_F(InitEnvTest, OnlyExactlyDevSwitchesTheStatementLogOn) {
  struct Case {
    std::string conf;
    std::map<std::string, std::string> env;
    std::string runMode;
    bool debug;
  };
  const Case cases[] = {
      {"runmode = dev\n", {}, "dev", true},
      {"runmode = Dev\n", {}, "Dev", false},
      {"runmode = prod\n", {}, "prod", false},
      {"appname = blog\n", {}, "", false},  // the framework runs in dev, the log stays off
      // The framework runs in prod, the blog reads the file's key.
      {"runmode = dev\n", {{"TAVRO_RUNMODE", "prod"}}, "dev", true},
  };
  for (const auto& c : cases) {
    tavro::orm::Debug = false;
    Start(c.conf, c.env);
    (void)g::InitEnv();
    EXPECT_EQ(g::RunMode, c.runMode) << c.conf;
    EXPECT_EQ(tavro::orm::Debug, c.debug) << c.conf;
    if (!c.env.empty()) {
      EXPECT_EQ(tavro::BConfig.RunMode, "prod");
    }
  }
}

TEST_F(InitEnvTest, MissingDatabaseKeysAreReportedOnOneLine) {
  Start("db_user = blog\ndb_pass =\ndb_port = 3306\n");
  tavro::Error err = g::InitEnv();
  ASSERT_TRUE(err);
  EXPECT_THAT(err.message(), HasSubstr("db_host, db_name missing or empty"));
  EXPECT_THAT(err.message(), HasSubstr("BLOG_DB_HOST, BLOG_DB_NAME"));
  EXPECT_THAT(err.message(), Not(HasSubstr("db_user")));
  EXPECT_THAT(err.message(), Not(HasSubstr("\n")));
  // Nothing was registered for a configuration that cannot name a database.
  EXPECT_EQ(tavro::orm::findDbAlias("default"), nullptr);
}

}  // namespace
