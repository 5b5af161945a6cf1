// Transactions of a mapper handle: where statements go while one is open, the misuse errors,
// DoTx's ends, rollback when the last copy goes, and the statement log's lines for them.
#include <sstream>
#include <stdexcept>

#include "tests/unit/orm/fixture.h"

namespace tavro::orm::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

std::vector<std::string> Ops(const std::vector<Statement>& sent) {
  std::vector<std::string> ops;
  for (const auto& s : sent) ops.push_back(s.op);
  return ops;
}

TEST_F(OrmUnit, StatementsOfEveryCopyGoToTheTransactionUntilItEnds) {
  Ormer o = NewOrm();
  auto before = o.QueryTable("bb_blog");  // made before Begin: a copy all the same
  ASSERT_FALSE(o.Begin());
  EXPECT_TRUE(o.InTx());
  models::Blog b;
  b.Ident = "x";
  ASSERT_TRUE(o.Insert(&b).ok());
  (void)before.Count();
  ASSERT_TRUE(o.QueryTable("bb_blog").Filter("Id", 1).Delete().ok());
  Ormer other = NewOrm();  // a handle of its own is not in the transaction
  ASSERT_TRUE(other.Insert(&b).ok());
  ASSERT_FALSE(o.Commit());
  EXPECT_FALSE(o.InTx());
  ASSERT_TRUE(o.Insert(&b).ok());
  EXPECT_THAT(Ops(Sent()), ElementsAre("Begin", "tx.Exec", "tx.QueryRow", "tx.Query", "Exec", "Commit", "Exec"));

  // Ended by a rollback, the handle is free for the next transaction.
  ASSERT_FALSE(o.Begin());
  ASSERT_TRUE(o.Insert(&b).ok());
  ASSERT_FALSE(o.Rollback());
  ASSERT_FALSE(o.Begin());
  ASSERT_FALSE(o.Commit());
  EXPECT_THAT(Ops(Sent()), ElementsAre("Begin", "tx.Exec", "Rollback", "Begin", "Commit"));
}

TEST_F(OrmUnit, MisusedTransactionsAreRefusedWithTheirErrors) {
  Ormer o = NewOrm();
  EXPECT_EQ(o.Commit(), ErrTxDone);
  EXPECT_EQ(o.Rollback(), ErrTxDone);
  ASSERT_FALSE(o.Begin());
  EXPECT_EQ(o.Begin(), ErrTxHasBegan);
  (void)o.QueryTable("bb_blog").Count();  // still in the first transaction
  ExpectFatal([&] { (void)o.Using("default"); }, "<Ormer.Using> transaction has been start, cannot change db");
  ASSERT_FALSE(o.Commit());
  EXPECT_EQ(o.Commit(), ErrTxDone);
  EXPECT_EQ(o.Rollback(), ErrTxDone);
  EXPECT_THAT(Ops(Sent()), ElementsAre("Begin", "tx.QueryRow", "Commit"));

  // A Begin the database refuses leaves no transaction; a failed end still ends it.
  rec().Then(Error("Error 2002 (HY000): Can't connect"));
  EXPECT_EQ(o.Begin().message(), "Error 2002 (HY000): Can't connect");
  EXPECT_FALSE(o.InTx());
  EXPECT_EQ(o.Commit(), ErrTxDone);
  ASSERT_FALSE(o.Begin());
  rec().Then(Error("Error 2013 (HY000): Lost connection"));
  EXPECT_EQ(o.Commit().message(), "Error 2013 (HY000): Lost connection");
  EXPECT_FALSE(o.InTx());
  EXPECT_THAT(Ops(Sent()), ElementsAre("Begin", "Begin", "Commit"));
}

TEST_F(OrmUnit, TheLastCopyDroppedWithTheTransactionOpenRollsItBack) {
  {
    Ormer o = NewOrm();
    ASSERT_FALSE(o.Begin());
    auto qs = o.QueryTable("bb_blog");
    { Ormer copy = o; }
    EXPECT_THAT(Ops(Sent()), ElementsAre("Begin"));
    o = NewOrm();  // the handle moves on; the query set still holds the transaction
    EXPECT_THAT(Ops(Sent()), ElementsAre());
    (void)qs.Count();
  }
  EXPECT_THAT(Ops(Sent()), ElementsAre("tx.QueryRow", "Rollback"));

  // Ended ones are not ended again.
  {
    Ormer o = NewOrm();
    ASSERT_FALSE(o.Begin());
    ASSERT_FALSE(o.Commit());
  }
  EXPECT_THAT(Ops(Sent()), ElementsAre("Begin", "Commit"));
}

TEST_F(OrmUnit, DoTxCommitsOnSuccessAndRollsBackOnAnErrorOrAThrow) {
  Ormer o = NewOrm();
  models::Blog b;
  struct Case {
    const char* name;
    Error fnResult;
    bool fnThrows;
    std::vector<std::string> ops;
  };
  const Case cases[] = {
      {"success", Error(), false, {"Begin", "tx.Exec", "Commit"}},
      {"error", Error("blog english identity exists"), false, {"Begin", "tx.Exec", "Rollback"}},
      {"throw", Error(), true, {"Begin", "tx.Exec", "Rollback"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error got;
    bool thrown = false;
    try {
      got = o.DoTx([&](Ormer& tx) -> Error {
        EXPECT_TRUE(tx.InTx());
        (void)tx.Insert(&b);
        if (c.fnThrows) throw std::runtime_error("boom");
        return c.fnResult;
      });
    } catch (const std::runtime_error&) {
      thrown = true;
    }
    EXPECT_EQ(thrown, c.fnThrows);
    EXPECT_EQ(got, c.fnResult);
    EXPECT_FALSE(o.InTx());
    EXPECT_THAT(Ops(Sent()), ElementsAreArray(c.ops));
  }

  // Begin refused: the work never runs. Commit refused: its error is the result.
  bool ran = false;
  rec().Then(Error("Error 2002 (HY000): Can't connect"));
  EXPECT_EQ(o.DoTx([&](Ormer&) { ran = true; return Error(); }).message(), "Error 2002 (HY000): Can't connect");
  EXPECT_FALSE(ran);
  rec().Then(sql::ExecResult{});  // Begin
  rec().Then(Error("Error 1213 (40001): Deadlock found"));
  EXPECT_EQ(o.DoTx([](Ormer&) { return Error(); }).message(), "Error 1213 (40001): Deadlock found");
  EXPECT_THAT(Ops(Sent()), ElementsAre("Begin", "Begin", "Commit"));
}

TEST_F(OrmUnit, TheStatementLogShowsTheTransactionAndItsStatements) {
  std::ostringstream out;
  DebugLog().SetOutput(&out);
  Debug = true;
  {
    Ormer o = NewOrm();
    models::Blog b;
    ASSERT_FALSE(o.Begin());
    (void)o.Insert(&b);
    ASSERT_FALSE(o.Commit());
    ASSERT_FALSE(o.Begin());
    rec().Then(Error("Error 2013 (HY000): Lost connection"));
    EXPECT_TRUE(o.Rollback());
    ASSERT_FALSE(o.Begin());  // rolled back when the handle goes
  }
  Debug = false;
  DebugLog().SetOutput(&std::cout);
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 7u) << out.str();
  EXPECT_THAT(lines[0], HasSubstr("] - [  OK /    db.Begin / "));
  EXPECT_THAT(lines[0], ::testing::EndsWith("ms] - [START TRANSACTION]"));
  EXPECT_THAT(lines[1], HasSubstr("] - [  OK /     db.Exec / "));
  EXPECT_THAT(lines[1], HasSubstr("ms] - [INSERT INTO `bb_blog` ("));
  EXPECT_THAT(lines[2], HasSubstr("] - [  OK /   tx.Commit / "));
  EXPECT_THAT(lines[2], ::testing::EndsWith("ms] - [COMMIT]"));
  EXPECT_THAT(lines[3], HasSubstr("] - [  OK /    db.Begin / "));
  EXPECT_THAT(lines[4], HasSubstr("] - [FAIL / tx.Rollback / "));
  EXPECT_THAT(lines[4], ::testing::EndsWith("ms] - [ROLLBACK] - Error 2013 (HY000): Lost connection"));
  EXPECT_THAT(lines[5], HasSubstr("] - [  OK /    db.Begin / "));
  EXPECT_THAT(lines[6], HasSubstr("] - [  OK / tx.Rollback / "));
}

}  // namespace
}  // namespace tavro::orm::testing
