// The store of failed logins: the sliding window on a clock the test moves, the bound on
// addresses, and concurrent use.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "util/login_throttle.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;
using util::LoginThrottle;

// A clock that moves only when the test says so.
struct ManualClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  LoginThrottle::Clock fn() {
    return [this] { return now; };
  }
};

TEST(LoginThrottle, TenFailuresInTheWindowMakeTheAddressWaitForTheOldestToLeave) {
  ManualClock clock;
  LoginThrottle t({}, clock.fn());
  // One failure a minute: the tenth, at minute 9, closes the door for 6 minutes.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(t.RetryAfter("198.51.100.1"), 0s) << i;
    EXPECT_EQ(t.Failed("198.51.100.1"), i == 9) << i;
    if (i < 9) clock.now += 1min;
  }
  EXPECT_EQ(t.RetryAfter("198.51.100.1"), 6min);
  EXPECT_EQ(t.RetryAfter("198.51.100.2"), 0s);  // others are not affected
  clock.now += 6min - 500ms;
  EXPECT_EQ(t.RetryAfter("198.51.100.1"), 1s);  // rounded up
  // The first failure leaves the window: one more try, and a failure closes it until the
  // second one leaves (a minute later).
  clock.now += 500ms;
  EXPECT_EQ(t.RetryAfter("198.51.100.1"), 0s);
  t.Failed("198.51.100.1");
  EXPECT_EQ(t.RetryAfter("198.51.100.1"), 1min);
  // Once every failure is older than the window the address starts afresh.
  clock.now += 15min;
  EXPECT_EQ(t.RetryAfter("198.51.100.1"), 0s);
  EXPECT_EQ(t.Addresses(), 0u);
  for (int i = 0; i < 9; ++i) t.Failed("198.51.100.1");
  EXPECT_EQ(t.RetryAfter("198.51.100.1"), 0s);
}

TEST(LoginThrottle, FailuresSpreadWiderThanTheWindowNeverAddUp) {
  ManualClock clock;
  LoginThrottle t({}, clock.fn());
  for (int i = 0; i < 100; ++i) {
    t.Failed("a");
    clock.now += 100s;  // nine fit in 15 minutes
    EXPECT_EQ(t.RetryAfter("a"), 0s) << i;
  }
}

TEST(LoginThrottle, ASuccessClearsTheCount) {
  ManualClock clock;
  LoginThrottle t({}, clock.fn());
  for (int i = 0; i < 9; ++i) t.Failed("a");
  t.Succeeded("a");
  for (int i = 0; i < 9; ++i) t.Failed("a");
  EXPECT_EQ(t.RetryAfter("a"), 0s);
  t.Failed("a");
  EXPECT_EQ(t.RetryAfter("a"), 15min);
}

TEST(LoginThrottle, KeepsABoundedNumberOfAddressesDroppingTheLeastRecentlyFailed) {
  ManualClock clock;
  LoginThrottle t({.maxFailures = 2, .window = 15min, .maxAddresses = 3}, clock.fn());
  auto failTwice = [&](const char* a) {
    t.Failed(a);
    t.Failed(a);
    clock.now += 1s;
  };
  failTwice("a");
  failTwice("b");
  failTwice("c");
  EXPECT_GT(t.RetryAfter("a"), 0s);
  failTwice("d");  // "a" failed longest ago: forgotten
  EXPECT_EQ(t.Addresses(), 3u);
  EXPECT_EQ(t.RetryAfter("a"), 0s);
  EXPECT_GT(t.RetryAfter("b"), 0s);
  // A new failure makes an address recent again: "b" and "c" stay, "d" goes.
  t.Failed("b");
  t.Failed("c");
  clock.now += 1s;
  failTwice("e");
  EXPECT_EQ(t.RetryAfter("d"), seconds(0)) << "d failed longest ago";
  EXPECT_GT(t.RetryAfter("b"), 0s);
  EXPECT_GT(t.RetryAfter("c"), 0s);
  EXPECT_GT(t.RetryAfter("e"), 0s);
  EXPECT_EQ(t.Addresses(), 3u);
}

TEST(LoginThrottle, ManyThreadsStayWithinTheBound) {
  LoginThrottle t({.maxFailures = 10, .window = 15min, .maxAddresses = 64});
  std::vector<std::thread> threads;
  for (int n = 0; n < 4; ++n) {
    threads.emplace_back([&, n] {
      for (int i = 0; i < 5000; ++i) {
        const std::string a = "10.0." + std::to_string(n) + "." + std::to_string(i % 100);
        t.Failed(a);
        (void)t.RetryAfter(a);
        if (i % 7 == 0) t.Succeeded(a);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(t.Addresses(), 64u);
  EXPECT_GT(t.Addresses(), 0u);
}

}  // namespace
