// One request waiting seconds on its statement (its table locked by another session) stalls
// nobody else: requests dealt to the same loop, and the health check, answer at once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "tests/e2e/blog/blog_server.h"

namespace e2e {
namespace {

TEST(BlogSlowStatement, OtherRequestsAnswerWhileOneWaitsOnItsStatement) {
  E2E_REQUIRE_DB();
  BlogServer blog;
  ASSERT_TRUE(blog.ok()) << blog.failure();
  WriteFile(blog.workdir() / "static/small.txt", "small");
  const int cat = blog.AddCatalog("cat", "Cat");
  blog.AddArticle(cat, "first", "First", 1, "hello");
  ASSERT_EQ(blog.Get("/article/first").status, 200);

  // Another session holds the article table; the article page's statement waits for it.
  auto session = blog.db().Acquire();
  ASSERT_TRUE(session.ok()) << session.error().message();
  ASSERT_TRUE((*session)->Exec("LOCK TABLES bb_blog WRITE").ok());
  auto locked = std::chrono::steady_clock::now();
  auto waiting = std::async(std::launch::async, [&] { return blog.Get("/article/first"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the page is waiting now

  // Connections are dealt to the loops in turn, so eight of them reach the waiting one's loop too.
  for (int i = 0; i < 8; ++i) {
    for (const char* target : {"/api/health", "/static/small.txt", "/login"}) {
      SCOPED_TRACE(std::string(target) + " #" + std::to_string(i));
      auto start = std::chrono::steady_clock::now();
      HttpResponse r = blog.Get(target, {{"Connection", "close"}});
      auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      EXPECT_EQ(r.status, 200);
      EXPECT_LT(took.count(), 1000) << "stalled behind the waiting statement";
    }
  }
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the page did not wait for the locked table";

  std::this_thread::sleep_for(std::chrono::seconds(3) - (std::chrono::steady_clock::now() - locked));
  ASSERT_TRUE((*session)->Exec("UNLOCK TABLES").ok());
  HttpResponse page = waiting.get();
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("First"), std::string::npos);
}

}  // namespace
}  // namespace e2e
