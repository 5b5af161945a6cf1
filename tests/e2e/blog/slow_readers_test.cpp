// Peers that ask for a large file and never read their answer, as an attacker would: a tiny
// receive buffer, one request for a 48 MiB static file, then silence. However many of them there
// are, the server keeps answering everybody else at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/e2e/blog/blog_server.h"

namespace e2e {
namespace {

// Connects with a 4 KiB receive buffer and sends the request; -1 when connecting failed.
int OpenSlowReader(int port, const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rcvbuf = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);  // before connecting: sets the window
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The quickest of several tries, so that a scheduling hiccup of a loaded machine does not count
// as a freeze; a frozen server misses every try.
std::chrono::milliseconds QuickestAnswer(BlogServer& blog, const std::string& target, int& status) {
  auto best = std::chrono::milliseconds::max();
  // A little apart: an answer delayed by the machine's other work (the suites run in parallel,
  // under the sanitizer) does not decide.
  for (int i = 0; i < 5; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = std::chrono::steady_clock::now();
    HttpResponse r = blog.Get(target, {{"Connection", "close"}});
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    status = r.status;
    if (r.status == 200) best = std::min(best, took);
  }
  return best;
}

TEST(BlogSlowReaders, EverybodyElseIsAnsweredWhilePeersDoNotRead) {
  E2E_REQUIRE_DB();
  // A thousand sockets here and in the server.
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < 4096 && lim.rlim_max >= 4096) {
    lim.rlim_cur = 4096;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  if (lim.rlim_cur < 2200) GTEST_SKIP() << "needs 2,200 open files, the limit is " << lim.rlim_cur;
  BlogServer blog;
  ASSERT_TRUE(blog.ok()) << blog.failure();
  {
    std::string big(48 << 20, 'b');
    WriteFile(blog.workdir() / "static/big.bin", big);
    WriteFile(blog.workdir() / "static/small.txt", std::string(1400, 's'));
  }
  const int cat = blog.AddCatalog("cat", "Cat");
  blog.AddArticle(cat, "first", "First", 1, "hello");

  for (int crowd : {8, 32, 1000}) {
    SCOPED_TRACE(std::to_string(crowd) + " peers that do not read");
    std::vector<int> peers;
    for (int i = 0; i < crowd; ++i) {
      int fd = OpenSlowReader(blog.port(), "/static/big.bin");
      ASSERT_GE(fd, 0) << "peer " << i << " could not connect";
      peers.push_back(fd);
    }
    // Their answers have filled every buffer on the way by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (const char* target : {"/api/health", "/static/small.txt", "/"}) {
      SCOPED_TRACE(target);
      int status = 0;
      auto took = QuickestAnswer(blog, target, status);
      EXPECT_EQ(status, 200);
      EXPECT_LT(took.count(), 100) << "the server froze behind the peers that do not read";
    }
    for (int fd : peers) ::close(fd);
  }
  EXPECT_EQ(blog.Get("/api/health").body, "ok");
}

}  // namespace
}  // namespace e2e
