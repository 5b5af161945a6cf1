// The monitor has no login: with the built-in settings it answers on the loopback interface
// only, and this machine's other addresses are refused.
#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <net/if.h>

#include <cstring>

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
  const std::string get = "GET /qps HTTP/1.1\r\nHost: monitor\r\nConnection: close\r\n\r\n";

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

}  // namespace
}  // namespace e2e
