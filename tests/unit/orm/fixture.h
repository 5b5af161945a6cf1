#pragma once
// The unit suites' world: the blog models and a few test models registered once, and the
// "default" alias over a recorder, in the connection zone Asia/Chongqing.
#include <date/tz.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/unit/orm/blog_models.h"
#include "tests/unit/orm/recording.h"

namespace unitmodels {
struct Counter {
  uint64_t Id = 0;
  int8_t Small = 0;
  uint16_t Wide = 0;
  float Ratio = 0;
  bool Flag = false;
  std::optional<int64_t> Maybe;
  std::optional<std::string> Note;
  tavro::orm::Time Day{};
  tavro::orm::Time Touched{};
  static tavro::orm::Tags OrmTags() { return {{"Day", "type(date)"}, {"Touched", "auto_now"}}; }
};
BOOST_DESCRIBE_STRUCT(Counter, (), (Id, Small, Wide, Ratio, Flag, Maybe, Note, Day, Touched))

struct Tagged {
  std::string Code;
  std::string Label;
  static tavro::orm::Tags OrmTags() { return {{"Code", "pk"}}; }
};
BOOST_DESCRIBE_STRUCT(Tagged, (), (Code, Label))

struct Unregistered {
  int64_t Id = 0;
};
BOOST_DESCRIBE_STRUCT(Unregistered, (), (Id))
}  // namespace unitmodels

namespace tavro::orm::testing {

inline RecordingQuerier& Recorder() {
  static std::shared_ptr<RecordingQuerier> rec = [] {
    auto r = std::make_shared<RecordingQuerier>();
    models::RegisterBlogModels();
    RegisterModel(unitmodels::Counter{}, unitmodels::Tagged{});
    auto a = addAliasWthDB("default", "mysql", r, date::locate_zone("Asia/Chongqing"));
    if (!a) throw std::runtime_error(a.error().message());
    return r;
  }();
  return *rec;
}

class OrmUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder().Take();
    Debug = false;
  }
  RecordingQuerier& rec() { return Recorder(); }
  // The statements sent since the last call.
  std::vector<Statement> Sent() { return rec().Take(); }
};

// Runs `f`, which must raise a FatalError with exactly `message`.
template <class F>
void ExpectFatal(F&& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no fatal error; expected: " << message;
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

inline Time At(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  using namespace std::chrono;
  return time_point_cast<microseconds>(date::sys_days{date::year{y} / m / d} + hours{hh} + minutes{mm} + seconds{ss});
}

}  // namespace tavro::orm::testing
