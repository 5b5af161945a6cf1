// The monitor has no login: with the built-in settings it answers on the loopback interface
// only, and this machine's other addresses are refused; it answers only to its own names and
// never to what a browser marks as another site; what strangers send cannot grow its memory.
#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <net/if.h>

#include <cstring>
#include <fstream>

#include "tests/e2e/blog/blog_server.h"
#include "tests/e2e/blog/raw_client.h"

namespace e2e {
namespace {

// This machine's addresses outside the loopback interface (link-local IPv6 ones need a scope and are left out).
std::vector<std::string> NonLoopbackAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || (i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_UP)) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (i->ifa_addr->sa_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      auto* a6 = reinterpret_cast<sockaddr_in6*>(i->ifa_addr);
      if (IN6_IS_ADDR_LINKLOCAL(&a6->sin6_addr)) continue;
      ::inet_ntop(AF_INET6, &a6->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    out.emplace_back(text);
  }
  ::freeifaddrs(list);
  return out;
}

TEST(BlogMonitorExposure, DefaultMonitorRefusesNonLoopbackAddresses) {
  E2E_REQUIRE_DB();
  auto addresses = NonLoopbackAddresses();
  if (addresses.empty()) GTEST_SKIP() << "this machine has only loopback addresses: nothing to refuse";
  const int monitorPort = FreePort();
  // The monitor on, its address left at the built-in (empty) setting.
  BlogServer blog("enableadmin = true\nadminport = " + std::to_string(monitorPort) + "\n");
  ASSERT_TRUE(blog.ok()) << blog.failure();
  const std::string get = "GET /qps HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

  // It is up, on loopback (started beside the blog, so allow it a moment).
  RawAnswer local;
  for (int i = 0; i < 100 && local.status == 0; ++i) {
    local = RawExchange("127.0.0.1", monitorPort, get);
    if (local.status == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(local.status, 200) << "the monitor does not answer on loopback; log:\n" << blog.Log();

  for (const auto& addr : addresses) {
    SCOPED_TRACE(addr);
    auto r = RawExchange(addr, monitorPort, get);
    EXPECT_FALSE(r.connected) << r.text.substr(0, 200);
    EXPECT_EQ(r.connectErrno, ECONNREFUSED) << std::strerror(r.connectErrno);
  }
}

// One request to the monitor on loopback, with the given header lines (Host included).
RawAnswer AskMonitor(int port, const std::string& target, const std::string& headers) {
  return RawExchange("127.0.0.1", port, "GET " + target + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n");
}

// Waits until the monitor started beside the blog answers; false after ten seconds.
bool MonitorUp(int port) {
  for (int i = 0; i < 200; ++i) {
    if (AskMonitor(port, "/healthcheck", "Host: 127.0.0.1\r\n").status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The resident memory of a process in KiB, from /proc; -1 when unreadable.
long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(BlogMonitorExposure, AnswersOnlyItsOwnNamesAndNoOtherSite) {
  E2E_REQUIRE_DB();
  const int monitorPort = FreePort();
  BlogServer blog("enableadmin = true\nadminport = " + std::to_string(monitorPort) +
                  "\nadminhosts = monitor.internal\n");
  ASSERT_TRUE(blog.ok()) << blog.failure();
  ASSERT_TRUE(MonitorUp(monitorPort)) << blog.Log();
  // The start-up line names where it really listens.
  EXPECT_NE(blog.Log().find("Admin server Running on 127.0.0.1:" + std::to_string(monitorPort)), std::string::npos)
      << blog.Log();

  const std::string port = ":" + std::to_string(monitorPort);
  struct {
    std::string headers;
    int status;
  } cases[] = {
      {"Host: 127.0.0.1" + port + "\r\n", 200},
      {"Host: localhost" + port + "\r\n", 200},
      {"Host: [::1]" + port + "\r\n", 200},
      {"Host: monitor.internal" + port + "\r\n", 200},
      {"Host: 127.0.0.1" + port + "\r\nSec-Fetch-Site: same-origin\r\nOrigin: http://127.0.0.1" + port + "\r\n", 200},
      {"Host: attacker.example" + port + "\r\n", 421},  // a rebound name
      {"Host: localhost.attacker.example\r\n", 421},
      {"Host: 127.0.0.1" + port + "\r\nSec-Fetch-Site: cross-site\r\n", 403},
      {"Host: 127.0.0.1" + port + "\r\nSec-Fetch-Site: same-site\r\n", 403},
      {"Host: 127.0.0.1" + port + "\r\nSec-Fetch-Site: unheard-of\r\n", 403},
      {"Host: 127.0.0.1" + port + "\r\nOrigin: null\r\n", 403},
      {"Host: 127.0.0.1" + port + "\r\nOrigin: http://attacker.example\r\n", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    RawAnswer r = AskMonitor(monitorPort, "/qps", c.headers);
    EXPECT_EQ(r.status, c.status) << r.text.substr(0, 300);
    EXPECT_EQ(r.text.find("Requests statistics") != std::string::npos, c.status == 200);
  }

  // A refused profiling command leaves no profile behind; the same command from the monitor's
  // own page runs.
  const std::string memprof = "mem-" + std::to_string(blog.pid()) + ".memprof";
  for (const std::string& headers : {"Host: attacker.example" + port + "\r\n",
                                     "Host: 127.0.0.1" + port + "\r\nSec-Fetch-Site: cross-site\r\n",
                                     "Host: 127.0.0.1" + port + "\r\nOrigin: null\r\n"}) {
    SCOPED_TRACE(headers);
    EXPECT_GE(AskMonitor(monitorPort, "/prof?command=get%20memprof", headers).status, 400);
    EXPECT_FALSE(fs::exists(blog.workdir() / memprof));
  }
  RawAnswer own = AskMonitor(monitorPort, "/prof?command=get%20memprof",
                             "Host: 127.0.0.1" + port + "\r\nSec-Fetch-Site: same-origin\r\n");
  EXPECT_EQ(own.status, 200);
  if (own.text.find("create heap profile") != std::string::npos) {
    EXPECT_TRUE(fs::exists(blog.workdir() / memprof));
  } else {
    EXPECT_NE(own.text.find("not available in this build"), std::string::npos) << own.text.substr(0, 2000);
  }
}

TEST(BlogMonitorExposure, WithoutAPortOrAnAddressTheBlogServesWithoutTheMonitor) {
  E2E_REQUIRE_DB();
  BlogServer blog("enableadmin = true\nadminport = 0\n");
  ASSERT_TRUE(blog.ok()) << blog.failure();
  EXPECT_EQ(blog.Get("/").status, 200);
  const std::string log = blog.Log();
  EXPECT_NE(log.find("Admin ListenAndServe: "), std::string::npos) << log;
  EXPECT_NE(log.find("AdminPort is 0"), std::string::npos) << log;
  EXPECT_EQ(log.find("Admin server Running"), std::string::npos) << log;
}

// Before the table and the recorder were bounded, 300 such requests grew the blog by 88 MB and
// made "/qps" weigh 52 MB.
TEST(BlogMonitorExposure, AFloodOfDistinctLongPathsLeavesMemoryFlat) {
  E2E_REQUIRE_DB();
  const int monitorPort = FreePort();
  // Freed memory that the address sanitizer holds back (when the blog is built with it) would
  // read as growth; other builds ignore the option.
  const std::string asanBefore = Env("ASAN_OPTIONS");
  ::setenv("ASAN_OPTIONS", (asanBefore + (asanBefore.empty() ? "" : ":") + "quarantine_size_mb=0").c_str(), 1);
  // Production run mode: no access line per request (each would carry the whole path).
  BlogServer blog("enableadmin = true\nadminport = " + std::to_string(monitorPort) + "\nrunmode = prod\n");
  if (asanBefore.empty()) {
    ::unsetenv("ASAN_OPTIONS");
  } else {
    ::setenv("ASAN_OPTIONS", asanBefore.c_str(), 1);
  }
  ASSERT_TRUE(blog.ok()) << blog.failure();
  ASSERT_TRUE(MonitorUp(monitorPort)) << blog.Log();

  const std::string filler(128 << 10, 'a');
  auto flood = [&](int from, int count) {
    for (int i = from; i < from + count; ++i) {
      RawAnswer r = RawExchange("127.0.0.1", blog.port(),
                                "GET /flood/" + std::to_string(i) + "/" + filler +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
      ASSERT_EQ(r.status, 404) << i;
    }
  };
  // A first round of the same size brings the server's threads, buffers and pools (and, in
  // sanitizer builds, their bookkeeping) to their working size; the second must add nothing
  // that grows with the number of paths.
  flood(0, 300);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long before = ResidentKiB(blog.pid());
  ASSERT_GT(before, 0);
  flood(1000, 300);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long after = ResidentKiB(blog.pid());
  const long growthMiB = (after - before) / 1024;
  EXPECT_LT(growthMiB, 24) << before << " KiB before, " << after << " KiB after";

  // Recorded off the request path: the last of the flood shows up shortly.
  RawAnswer qps;
  for (int i = 0; i < 100 && qps.text.find("/flood/1299/") == std::string::npos; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    qps = AskMonitor(monitorPort, "/qps", "Host: 127.0.0.1\r\n");
  }
  ASSERT_EQ(qps.status, 200);
  EXPECT_LT(qps.text.size(), size_t(1) << 20);
  // The flood's paths are there, cut short.
  EXPECT_NE(qps.text.find("/flood/1299/aaaa"), std::string::npos);
  EXPECT_EQ(qps.text.find(std::string(1000, 'a')), std::string::npos);
}

}  // namespace
}  // namespace e2e
