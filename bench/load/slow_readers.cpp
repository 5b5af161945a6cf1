// Slow readers: CLIENTS connections ask for a file of FILE_MIB MiB (default 8) and never read,
// each with a receive buffer of RCVBUF bytes when set (RCVBUF=4096 FILE_MIB=48 is the attacker's
// shape the e2e test BlogSlowReaders holds the blog to); meanwhile a normal client sends small
// requests, each on a new connection, one every millisecond for a second right after the slow
// clients connected (while they are accepted and their answers start), then ROUNDS once they are
// established. Prints the small requests' median, 99th percentile and worst answer time for both.
// Loopback only; bounded in count and time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tavro/http/file_server.h"
#include "tavro/http/server.h"

using namespace tavro::http;
using Steady = std::chrono::steady_clock;

int Connect(int port, int rcvbuf = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);  // sets the window
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int main() {
  int clients = std::getenv("CLIENTS") ? std::atoi(std::getenv("CLIENTS")) : 1000;
  int rounds = std::getenv("ROUNDS") ? std::atoi(std::getenv("ROUNDS")) : 50;
  int rcvbuf = std::getenv("RCVBUF") ? std::atoi(std::getenv("RCVBUF")) : 0;
  size_t mib = std::getenv("FILE_MIB") ? size_t(std::atoi(std::getenv("FILE_MIB"))) : 8;
  auto big = std::make_shared<const std::string>(mib << 20, 'b');
  ServerOptions opts;
  opts.Handler = MakeHandler([big](ResponseWriter& w, Request& r) {
    if (r.Path() == "/big") return ServeContent(w, r, "big.bin", {}, big);
    (void)w.Write("small");
  });
  Server server(opts);
  auto port = server.Listen(ListenOptions::TCP("127.0.0.1:0", true));
  if (!port) return std::fprintf(stderr, "%s\n", port.error().message().c_str()), 1;
  server.Start();

  const std::string smallReq = "GET /small HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  int failed = 0;
  // One small request on a new connection; its answer time in ms.
  auto small = [&] {
    auto t0 = Steady::now();
    int fd = Connect(*port);
    std::string got;
    char buf[4096];
    if (fd >= 0 && ::write(fd, smallReq.data(), smallReq.size()) > 0) {
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    }
    if (fd >= 0) ::close(fd);
    if (got.find("\r\n\r\nsmall") == std::string::npos) ++failed;
    return std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
  };
  auto report = [&](const char* when, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%s: %zu small requests, median %.2f ms, p99 %.2f ms, worst %.2f ms\n", when, ms.size(),
                ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back());
  };

  // The first burst: the slow clients connect and send their requests, then the normal client
  // runs for a second while they are accepted and their answers start.
  std::vector<int> stalled;
  const std::string bigReq = "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";
  for (int i = 0; i < clients; ++i) {
    int fd = Connect(*port, rcvbuf);
    if (fd < 0) break;
    (void)!::write(fd, bigReq.data(), bigReq.size());
    stalled.push_back(fd);
  }
  std::vector<double> filling, settled;
  for (auto end = Steady::now() + std::chrono::seconds(1); Steady::now() < end;) {
    filling.push_back(small());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Then once their connections sit with full buffers.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (int i = 0; i < rounds; ++i) settled.push_back(small());
  std::printf("non-reading clients: %zu, failed small requests: %d\n", stalled.size(), failed);
  report("right after they connected", filling);
  report("with them established", settled);
  for (int fd : stalled) ::close(fd);
  server.Stop();
  return failed == 0 ? 0 : 1;
}
