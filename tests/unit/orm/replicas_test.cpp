// The replica chooser (turns, skipping, fallback, one log line per change), the reading of a
// replica's status, and where a request's reads go: the replicas and the primary are recorders.
#include <boost/asio/post.hpp>

#include <future>

#include "tavro/loop/loop.h"
#include "tavro/loop/wait.h"
#include "tavro/orm/replicas.h"
#include "tests/unit/orm/fixture.h"

namespace tavro::orm::testing {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The check results used below: usable with no lag, usable with s seconds of lag, and unreachable
// with a reason.
const ReplicaCheck kOk{ReplicaCheck::Ok, 0, {}};
ReplicaCheck Lag(int64_t s) { return {ReplicaCheck::Ok, s, {}}; }
ReplicaCheck Down(std::string why) { return {ReplicaCheck::Down, 0, std::move(why)}; }

struct Chooser {
  Lines log;
  ReplicaChooser c{{"a", "b", "c"}, 5s, [this](bool warning, const std::string& line) {
                     log.push_back((warning ? "W " : "I ") + line);
                   }};
  std::vector<size_t> Picks(int n) {
    std::vector<size_t> out;
    for (int i = 0; i < n; ++i) {
      auto p = c.Pick();
      // 99 marks a pick where no replica was chosen, which sends the read to the primary.
      out.push_back(p ? *p : 99);
    }
    return out;
  }
  Lines Take() { return std::exchange(log, {}); }
};

TEST(ReplicaChooser, TakesTheUsableReplicasInTurnAndNoneBeforeTheirFirstCheck) {
  Chooser t;
  EXPECT_EQ(t.Picks(2), (std::vector<size_t>{99, 99})) << "unchecked replicas are not used";
  for (size_t i = 0; i < 3; ++i) t.c.Report(i, kOk);
  // With all three usable the turns run 2, 0, 1 and repeat, so six picks use each replica twice.
  EXPECT_EQ(t.Picks(6), (std::vector<size_t>{2, 0, 1, 2, 0, 1}));
  // Skipping b does not hand its turns to c alone.
  t.c.Report(1, Down("gone"));
  std::vector<size_t> picks = t.Picks(6);
  // b's turns are shared out: over six picks a and c come up three times each.
  EXPECT_EQ(std::count(picks.begin(), picks.end(), 0), 3);
  EXPECT_EQ(std::count(picks.begin(), picks.end(), 2), 3);
}

TEST(ReplicaChooser, SkipsWhatCannotServeAndFallsBackToThePrimary) {
  struct Case {
    ReplicaCheck check;
    bool usable;
  } cases[] = {
      {Lag(0), true},
      {Lag(5), true},  // at the limit
      {Lag(6), false},
      {Down("Error 2003: Can't connect"), false},
      {{ReplicaCheck::NotReplica, 0, "no primary"}, false},
      {{ReplicaCheck::Stopped, 0, "replication not running"}, false},
      {{ReplicaCheck::Refused, 0, "Error 1227"}, false},
  };
  for (const auto& [check, usable] : cases) {
    Chooser t;
    t.c.Report(0, check);
    // b and c are marked down, so a pick can only be a or nothing.
    t.c.Report(1, Down("x"));
    t.c.Report(2, Down("x"));
    EXPECT_EQ(t.c.Usable(0), usable) << check.kind << " " << check.lag;
    EXPECT_EQ(t.Picks(2), usable ? (std::vector<size_t>{0, 0}) : (std::vector<size_t>{99, 99}));
  }
}

TEST(ReplicaChooser, LogsEachChangeOnceWithItsReason) {
  Chooser t;
  t.c.Report(0, kOk);
  t.c.Report(1, Down("Error 2003: refused"));
  // The first report on each replica is logged: as info when it is usable, as a warning with the
  // reason when it is skipped.
  EXPECT_EQ(t.Take(), (Lines{"I replica a answers: reads may go to it",
                             "W replica b is skipped: does not answer: Error 2003: refused"}));
  t.c.Report(2, {ReplicaCheck::Refused, 0, "Error 1227: denied"});
  Lines refused = t.Take();
  ASSERT_EQ(refused.size(), 1u);
  // A refused check's line adds a hint about granting the missing privilege.
  EXPECT_NE(refused[0].find("grant it SLAVE MONITOR on MariaDB 10.5.9 and later"), std::string::npos) << refused[0];
  // The same states again, with other figures and texts: nothing new to say.
  for (int i = 0; i < 3; ++i) {
    t.c.Report(0, Lag(i));
    t.c.Report(1, Down("Error 2013: lost " + std::to_string(i)));
  }
  EXPECT_EQ(t.Take(), Lines{});
  // a now lags 8 s against the 5 s limit, b is down and c refused, so no replica is left and the
  // fallback is announced once.
  t.c.Report(0, Lag(8));
  EXPECT_EQ(t.Take(), (Lines{"W replica a is skipped: 8 s behind its primary (the limit is 5 s)",
                             "W no usable replica: every read goes to the primary"}));
  t.c.Report(0, Lag(30));
  t.c.Report(0, Lag(9));
  EXPECT_EQ(t.Take(), Lines{}) << "still lagging";
  // b coming back logs both its own recovery and the end of the fallback.
  t.c.Report(1, Lag(1));
  EXPECT_EQ(t.Take(), (Lines{"I replica b has recovered: reads may go to it",
                             "I a replica is usable again: public reads go to replicas"}));
}

TEST(ReplicaChooser, SaysNothingOfTheFallbackBeforeEveryReplicaWasChecked) {
  // The fallback warning waits until all three replicas have been checked: after a and b only
  // their own two lines appear.
  Chooser t;
  t.c.Report(0, Down("x"));
  t.c.Report(1, Down("x"));
  EXPECT_EQ(t.Take().size(), 2u);
  t.c.Report(2, Down("x"));
  EXPECT_EQ(t.Take().back(), "W no usable replica: every read goes to the primary");
}

TEST(ReplicaStatus, ReadsTheLagOrWhyThereIsNone) {
  auto status = [](std::vector<std::vector<sql::Value>> rows) {
    // Each row stands for one source of the replica; the columns are those of a replica status
    // result.
    return ReadReplicaStatus(MakeRows({"Slave_IO_Running", "Slave_SQL_Running", "Seconds_Behind_Master", "Last_Error",
                                       "Last_IO_Error"},
                                      std::move(rows)));
  };
  ReplicaCheck ok = status({{"Yes", "Yes", int64_t{3}, "", ""}});
  EXPECT_EQ(ok.kind, ReplicaCheck::Ok);
  EXPECT_EQ(ok.lag, 3);
  ReplicaCheck text = status({{"Yes", "Yes", "12", "", ""}});
  EXPECT_EQ(text.lag, 12) << "a number sent as text";
  ReplicaCheck two = status({{"Yes", "Yes", int64_t{1}, "", ""}, {"Yes", "Yes", int64_t{40}, "", ""}});
  EXPECT_EQ(two.lag, 40) << "the slowest of several primaries counts";
  // With the IO thread off the kind is Stopped, and the detail carries both thread states and the
  // IO error.
  ReplicaCheck stopped = status({{"No", "Yes", nullptr, "", "error connecting to master"}});
  EXPECT_EQ(stopped.kind, ReplicaCheck::Stopped);
  EXPECT_EQ(stopped.detail, "replication not running (IO thread No, SQL thread Yes): error connecting to master");
  // No rows means the server is not a replica at all.
  EXPECT_EQ(status({}).kind, ReplicaCheck::NotReplica);
  // The access-denied error reads as Refused, and the connection error as Down with its text kept
  // as the detail.
  EXPECT_EQ(ReadReplicaStatus(Error("Error 1227 (42000): Access denied; you need the SLAVE MONITOR privilege")).kind,
            ReplicaCheck::Refused);
  ReplicaCheck down = ReadReplicaStatus(Error("Error 2003: Can't connect to server on '127.0.0.1'"));
  EXPECT_EQ(down.kind, ReplicaCheck::Down);
  EXPECT_EQ(down.detail, "Error 2003: Can't connect to server on '127.0.0.1'");
}

// Where a request's reads go: the "default" recorder is the primary, two more are replicas.
struct Replicas {
  // The two replica recorders; the primary is the fixture's rec().
  std::shared_ptr<RecordingQuerier> r1 = std::make_shared<RecordingQuerier>();
  std::shared_ptr<RecordingQuerier> r2 = std::make_shared<RecordingQuerier>();
  Lines log;
  // Guards log, which the chooser callback appends to from whatever thread reports a check.
  std::mutex logMu;
  // The chooser handed back by addReplicasWthDB; tests report checks to it directly.
  ReplicaChooser* chooser = nullptr;
};

Replicas& Registered() {
  // Built once per process and never freed, so the pointer captured by the log callback stays
  // valid throughout. If setup throws, the static is left uninitialised and the next call tries
  // again.
  static Replicas* r = [] {
    // Called first, so whatever it sets up exists before replicas are attached to the default
    // alias.
    Recorder();
    auto* reps = new Replicas;
    auto c = addReplicasWthDB("default", {"unit_r1", "unit_r2"}, {reps->r1, reps->r2}, 5s,
                              [reps](bool, const std::string& line) {
                                std::lock_guard lk(reps->logMu);
                                reps->log.push_back(line);
                              });
    if (!c) throw std::runtime_error(c.error().message());
    reps->chooser = *c;
    return reps;
  }();
  return *r;
}

class ReplicaReadsTest : public OrmUnit {
 protected:
  // The registration and the chooser persist across tests, so each test resets both replicas to
  // usable and empties their recorders.
  void SetUp() override {
    OrmUnit::SetUp();
    reps().chooser->Report(0, kOk);
    reps().chooser->Report(1, kOk);
    reps().r1->Take();
    reps().r2->Take();
  }
  Replicas& reps() { return Registered(); }
  // One read of a catalog by id; says which target answered it.
  std::string ReadOne() {
    models::Catalog c;
    c.Id = 7;
    (void)ReadOrm().Read(&c);
    // Whichever recorders received a statement name the target. All three are emptied so that the
    // next read starts fresh.
    const bool primary = !rec().Take().empty(), one = !reps().r1->Take().empty(), two = !reps().r2->Take().empty();
    return std::string(primary ? "primary" : "") + (one ? "r1" : "") + (two ? "r2" : "");
  }
};

TEST_F(ReplicaReadsTest, AScopeReadsFromOneReplicaAndTheNextScopeFromTheOther) {
  EXPECT_EQ(ReadOne(), "primary") << "outside a scope";
  std::vector<std::string> firsts;
  for (int request = 0; request < 4; ++request) {
    // Each scope stands for one request. The chooser alternates between scopes, so the four
    // requests give two to each replica.
    ReplicaReads scope;
    std::string first = ReadOne();
    EXPECT_EQ(ReadOne(), first) << "a request keeps its replica";
    EXPECT_EQ(ReadAliasNow(), first == "r1" ? "unit_r1" : "unit_r2");
    firsts.push_back(first);
  }
  EXPECT_EQ(std::count(firsts.begin(), firsts.end(), "r1"), 2);
  EXPECT_EQ(std::count(firsts.begin(), firsts.end(), "r2"), 2);
  EXPECT_NE(firsts[0], firsts[1]);
  EXPECT_EQ(ReadOne(), "primary") << "after the scope";
}

TEST_F(ReplicaReadsTest, AWriteSendsTheRestOfTheRequestToThePrimary) {
  ReplicaReads scope;
  ASSERT_NE(ReadOne(), "primary");
  models::Catalog c;
  c.Id = 7;
  c.Ident = "x";
  // Through a read handle, the write still reaches the primary, not the replica.
  ASSERT_TRUE(ReadOrm().Update(&c).ok());
  auto sent = rec().Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].op, "Exec");
  EXPECT_EQ(reps().r1->Take().size() + reps().r2->Take().size(), 0u);
  // After a write, the rest of the scope reads from the primary.
  EXPECT_EQ(ReadOne(), "primary");
  EXPECT_EQ(ReadOne(), "primary");
}

TEST_F(ReplicaReadsTest, ATransactionGoesToThePrimaryAndSoDoTheReadsAfterIt) {
  ReplicaReads scope;
  ASSERT_NE(ReadOne(), "primary");
  Ormer o = ReadOrm();
  // An empty Error means success.
  ASSERT_FALSE(o.Begin());
  models::Catalog c;
  c.Id = 7;
  (void)o.Read(&c);
  ASSERT_FALSE(o.Commit());
  auto sent = rec().Take();
  // Begin, the read inside the transaction and then Commit, all sent to the primary recorder.
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0].op, "Begin");
  EXPECT_EQ(sent[1].op, "tx.QueryRow");
  EXPECT_EQ(ReadOne(), "primary");
}

TEST_F(ReplicaReadsTest, AReadThatFailsOnAReplicaIsAnsweredByThePrimaryAndTheReplicaSkipped) {
  {
    std::lock_guard lk(reps().logMu);
    reps().log.clear();
  }
  std::string failing;
  {
    ReplicaReads scope;
    // A throwaway request finds which replica is served first; the loop below aims the scripted
    // failure at it.
    failing = ReadOne();
  }
  auto& failingRec = failing == "r1" ? *reps().r1 : *reps().r2;
  const std::string other = failing == "r1" ? "r2" : "r1";
  for (int request = 0; request < 3; ++request) {
    ReplicaReads scope;
    std::string at = ReadOne();
    // Turns alternate, so a request served by the other replica is passed over until one lands on
    // the target.
    if (at == other) continue;
    failingRec.Then(Error("Error 2013: Lost connection to server during query"));
    models::Catalog c;
    c.Id = 7;
    // The primary's answer: one row of six values, read into the catalog.
    rec().Then(MakeRows({}, {{int64_t{7}, "ident", "name", "resume", int64_t{1}, "img"}}));
    ASSERT_FALSE(ReadOrm().Read(&c)) << "answered by the primary";
    EXPECT_EQ(c.Ident, "ident");
    EXPECT_EQ(rec().Take().size(), 1u);
    EXPECT_EQ(failingRec.Take().size(), 1u);
    break;
  }
  // The failed replica is now skipped, so every request reads from the other one.
  for (int request = 0; request < 4; ++request) {
    ReplicaReads scope;
    EXPECT_EQ(ReadOne(), other);
  }
  std::lock_guard lk(reps().logMu);
  // Exactly one line, for the change, with the read error given as the reason.
  ASSERT_EQ(reps().log.size(), 1u);
  EXPECT_EQ(reps().log[0], "replica unit_" + failing +
                               " is skipped: does not answer: a read failed: Error 2013: Lost connection to server during query");
}

// The same error on both sides points at the statement rather than the replica. So the replica
// stays usable, nothing is logged, and the caller gets the primary's error.
TEST_F(ReplicaReadsTest, AStatementThatFailsOnBothKeepsTheReplica) {
  {
    std::lock_guard lk(reps().logMu);
    reps().log.clear();
  }
  ReplicaReads scope;
  const std::string at = ReadOne();
  ASSERT_NE(at, "primary");
  auto& replica = at == "r1" ? *reps().r1 : *reps().r2;
  const Error missing("Error 1146 (42S02): Table 'blog.bb_nothing' doesn't exist");
  replica.Then(missing);
  rec().Then(missing);
  models::Catalog c;
  c.Id = 7;
  EXPECT_EQ(ReadOrm().Read(&c), missing) << "the primary's answer";
  EXPECT_TRUE(reps().chooser->Usable(at == "r1" ? 0 : 1));
  std::lock_guard lk(reps().logMu);
  EXPECT_TRUE(reps().log.empty()) << reps().log[0];
}

TEST_F(ReplicaReadsTest, WithNoUsableReplicaEveryReadGoesToThePrimary) {
  // a lags 60 s against the 5 s limit and b is down, so the scope falls back to the primary.
  reps().chooser->Report(0, Lag(60));
  reps().chooser->Report(1, Down("gone"));
  ReplicaReads scope;
  EXPECT_EQ(ReadOne(), "primary");
  EXPECT_EQ(ReadOne(), "primary");
}

// Requests take turns on a loop's thread: one request's scope must not route another's reads.
TEST_F(ReplicaReadsTest, AScopeBelongsToItsRequestNotToTheThreadItRunsOn) {
  // A single loop thread, so tasks a and b are bound to share it.
  loop::Group group(1);
  struct Task final : loop::Task {
    std::function<void()> fn;
    std::promise<void> done;
    void Run() override {
      fn();
      done.set_value();
    }
  };
  std::string outside, afterWait;
  std::promise<void> entered;
  Task a, b;
  a.fn = [&] {
    ReplicaReads scope;
    entered.set_value();
    loop::SleepFor(100ms);  // b runs meanwhile, on the same thread
    afterWait = ReadAliasNow();
  };
  b.fn = [&] { outside = ReadAliasNow(); };
  loop::Loop& l = group.At(0);
  // a is spawned first, and the test waits until a's scope is open before posting b, so b runs
  // while a is suspended in SleepFor.
  boost::asio::post(l.Io(), [&] { l.Spawn(a); });
  entered.get_future().wait();
  boost::asio::post(l.Io(), [&] { l.Spawn(b); });
  b.done.get_future().wait();
  a.done.get_future().wait();
  // b was never in a scope, so it sees the plain default alias. a made no read before its wait, so
  // its scope is still undecided.
  EXPECT_EQ(outside, "default");
  EXPECT_EQ(afterWait, "default (not chosen yet)");
}

}  // namespace
}  // namespace tavro::orm::testing
