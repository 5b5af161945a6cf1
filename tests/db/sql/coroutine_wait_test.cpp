// Statements and the pool's open limit inside loop coroutines: a slow statement, or a wait for a
// free connection, suspends only its own coroutine; the loop goes on running the others.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "tavro/loop/loop.h"
#include "tests/db/testdb.h"

namespace tavro::sql {
namespace {

using namespace std::chrono_literals;

// Runs a function as a loop task and fulfils a promise when the function returns, so the test
// thread can wait for it with a time limit.
class FuncTask : public loop::Task {
 public:
  explicit FuncTask(std::function<void()> fn) : fn_(std::move(fn)) {}
  void Run() override {
    fn_();
    done_.set_value();
  }
  void SpawnOn(loop::Loop& l) {
    // Posting to the loop's io context makes Spawn run on the loop's thread; the lambda captures
    // this, so the task must outlive its run.
    boost::asio::post(l.Io(), [this, &l] { l.Spawn(*this); });
  }
  bool Done(std::chrono::seconds within = 20s) { return future_.wait_for(within) == std::future_status::ready; }

 private:
  std::function<void()> fn_;
  std::promise<void> done_;
  // Declared after done_, so done_ already exists when get_future is called.
  std::future<void> future_ = done_.get_future();
};

TEST(SqlInCoroutines, ASlowStatementOrAFullPoolHoldsOnlyItsOwnCoroutine) {
  TAVRO_REQUIRE_DB();
  testdb::Schema schema;
  auto pool = schema.Pool();
  // With a single connection, queued has to wait until slow gives it back.
  pool->SetMaxOpenConns(1);
  // One loop means all three tasks share one thread.
  loop::Group group(1);
  std::mutex mu;
  std::vector<std::string> order;
  auto note = [&](std::string s) {
    std::lock_guard lock(mu);
    order.push_back(std::move(s));
  };
  FuncTask slow([&] {
    auto r = pool->QueryRow("SELECT SLEEP(1)");
    EXPECT_TRUE(r.ok()) << r.error().message();
    note("slow statement done");
  });
  FuncTask queued([&] {
    auto r = pool->QueryRow("SELECT 7");  // waits for the only connection
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ((**r)[0].get<int64_t>(), 7);
    note("queued statement done");
  });
  FuncTask plain([&] { note("plain task done"); });
  slow.SpawnOn(group.At(0));
  // The pauses let slow take the connection before queued asks for it, and let queued start
  // waiting before plain is posted.
  std::this_thread::sleep_for(100ms);
  queued.SpawnOn(group.At(0));
  std::this_thread::sleep_for(100ms);
  plain.SpawnOn(group.At(0));
  // plain must finish while slow is still sleeping for 1 s; a blocked loop thread would put it
  // last.
  ASSERT_TRUE(plain.Done(2s)) << "the loop was held by a waiting statement";
  ASSERT_TRUE(slow.Done());
  ASSERT_TRUE(queued.Done());
  EXPECT_EQ(order, (std::vector<std::string>{"plain task done", "slow statement done", "queued statement done"}));
  EXPECT_EQ(pool->Stats().open, 1);
}

}  // namespace
}  // namespace tavro::sql
