// The query log: line layout, outcome, padding, elapsed time, arguments, errors; and no line
// at all when Debug is off.
#include <regex>
#include <sstream>

#include "tests/unit/orm/fixture.h"

namespace tavro::orm::testing {
namespace {

using sql::Value;

class QueryLog : public OrmUnit {
 protected:
  void SetUp() override {
    OrmUnit::SetUp();
    DebugLog().SetOutput(&out_);
  }
  void TearDown() override {
    DebugLog().SetOutput(&std::cout);
    Debug = false;
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    std::istringstream in(out_.str());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    out_.str("");
    return lines;
  }
  std::ostringstream out_;
};

// "[ORM]2024/01/02 15:04:05 " then the message.
constexpr const char* kStamp = R"(\[ORM\][0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} )";

TEST_F(QueryLog, OffWritesNothingAndHandlesMadeBeforeStayQuiet) {
  Ormer quiet = NewOrm();
  Debug = true;
  Ormer loud = NewOrm();
  Debug = false;
  models::Blog b;
  ASSERT_TRUE(quiet.Insert(&b).ok());
  EXPECT_TRUE(Lines().empty());
  ASSERT_TRUE(loud.Insert(&b).ok());
  EXPECT_EQ(Lines().size(), 1u);  // the handle chose the log when it picked its alias
}

TEST_F(QueryLog, StatementLinesHaveTheDocumentedLayout) {
  Debug = true;
  Ormer o = NewOrm();
  std::vector<int64_t> ids;
  std::vector<models::Catalog> list;
  (void)o.QueryTable("bb_catalog").OrderBy("-DisplayOrder").All(&list, "Id");
  models::Blog b;
  (void)o.Read(&b, "Ident");
  rec().Then(Error("Error 1062 (23000): Duplicate entry 'x' for key 'ident'"));
  b.Ident = "x";
  b.Title = "T";
  b.Created = At(2024, 1, 2, 3, 4, 5);
  (void)o.Update(&b, "Ident", "Created", "Title");
  rec().Then(Error("Error 2013: Lost connection"));
  (void)o.Read(&b, "Ident");  // single-row queries always log OK: the row is read afterwards

  auto lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], ::testing::MatchesRegex(
                            std::string(kStamp) +
                            R"( -\[Queries/default\] - \[  OK /    db\.Query /  *[0-9]+\.[0-9]ms\] - \[SELECT T0\.`id` FROM `bb_catalog` T0 ORDER BY T0\.`display_order` DESC LIMIT 1000\])"));
  EXPECT_THAT(lines[1], ::testing::MatchesRegex(std::string(kStamp) +
                                                R"( -\[Queries/default\] - \[  OK / db\.QueryRow / .*\] - \[SELECT .* WHERE `ident` = \? \] - ``)"));
  // Time arguments: date, time, numeric offset and zone abbreviation of the local zone.
  EXPECT_THAT(lines[2], ::testing::MatchesRegex(
                            std::string(kStamp) +
                            R"( -\[Queries/default\] - \[FAIL /     db\.Exec / .*\] - \[UPDATE `bb_blog` SET `ident` = \?, `created` = \?, `title` = \? WHERE `id` = \?\] - `x`, `2024-01-0[23] [0-9:]+ [+-][0-9]{4} [A-Z0-9+-]+`, `T`, `0` - Error 1062 \(23000\): Duplicate entry 'x' for key 'ident')"));
  EXPECT_THAT(lines[3], ::testing::HasSubstr("[  OK / db.QueryRow / "));
  EXPECT_THAT(lines[3], ::testing::Not(::testing::HasSubstr("Lost connection")));
}

TEST_F(QueryLog, ElapsedTimeIsTruncatedAndPadded) {
  alias a;
  a.Name = "default";
  // At least 1.25 ms pass in each call, and the time shown is cut (not rounded) to a tenth: it lies
  // between 1.2 and the time that had passed when the call returned, cut the same way. Rounding
  // would show 1.3, which that bound rejects whenever a call takes under 50 microseconds; several
  // calls give a quick one its chance on a slow machine, and no speed makes a sound figure fail.
  const std::regex layout(std::string(kStamp) +
                          R"( -\[Queries/default\] - \[  OK /     db\.Exec / ( *[0-9]+\.[0-9])ms\] - \[DO 1\])");
  for (int call = 0; call < 20; ++call) {
    auto start = std::chrono::steady_clock::now() - std::chrono::microseconds(1250);
    debugLogQueies(a, "db.Exec", "DO 1", start, Error(), {});
    const auto passed = std::chrono::steady_clock::now() - start;
    auto line = Lines().at(0);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, layout)) << line;
    EXPECT_EQ(m[1].length(), 7) << line;  // padded to seven places
    const double shown = std::stod(m[1]);
    const auto tenths = std::chrono::duration_cast<std::chrono::microseconds>(passed).count() / 100;
    ASSERT_GE(shown, 1.2) << line;
    ASSERT_LE(shown * 10, static_cast<double>(tenths) + 0.01) << line << " after " << tenths << " tenths";
  }
  EXPECT_EQ(LogArgText(Value()), "<nil>");
  EXPECT_EQ(LogArgText(Value(true)), "true");
  EXPECT_EQ(LogArgText(Value(int64_t{-3})), "-3");
  EXPECT_EQ(LogArgText(Value(0.1)), "0.1");
  EXPECT_EQ(LogArgText(Value(1e21)), "1e+21");
  EXPECT_EQ(LogArgText(Value(0.00001)), "1e-05");
  EXPECT_EQ(LogArgText(Value(123456789.0)), "123456789");
}

TEST_F(QueryLog, LoggerPrefixAndLineEnding) {
  std::ostringstream s;
  auto log = NewLog(&s);
  log->Println("one\n");
  log->SetPrefix("[X]");
  log->SetFlags(0);
  log->Println("two");
  EXPECT_THAT(s.str(), ::testing::MatchesRegex(std::string(kStamp) + "one\n\\[X\\]two\n"));
}

}  // namespace
}  // namespace tavro::orm::testing
