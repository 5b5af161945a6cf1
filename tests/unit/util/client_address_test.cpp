// Which address a request counts as coming from, with and without trusted proxies.
#include <gtest/gtest.h>

#include "util/client_address.h"

namespace {

using Lines = std::vector<std::string>;

TEST(ClientAddress, PeerUnlessATrustedProxyNamesTheClient) {
  const Lines none;
  const Lines local = {"127.0.0.1", "::1"};
  const Lines chain = {"127.0.0.1", "10.0.0.2"};
  struct {
    const char* remote;
    Lines forwarded;
    const Lines& trusted;
    const char* want;
  } cases[] = {
      {"203.0.113.7:5000", {}, none, "203.0.113.7"},
      {"203.0.113.7:5000", {"198.51.100.1"}, none, "203.0.113.7"},   // nothing is trusted
      {"203.0.113.7:5000", {"198.51.100.1"}, local, "203.0.113.7"},  // the peer is no proxy
      {"127.0.0.1:5000", {}, local, "127.0.0.1"},                    // the proxy's own request
      {"127.0.0.1:5000", {"198.51.100.1"}, local, "198.51.100.1"},
      {"[::1]:5000", {"2001:db8::1"}, local, "2001:db8::1"},
      // Entries the client wrote itself stand left of the one the proxy added.
      {"127.0.0.1:5000", {"6.6.6.6, 198.51.100.1"}, local, "198.51.100.1"},
      {"127.0.0.1:5000", {"6.6.6.6", "198.51.100.1"}, local, "198.51.100.1"},
      {"127.0.0.1:5000", {" 6.6.6.6 ,, 198.51.100.1 "}, local, "198.51.100.1"},
      // Proxies behind proxies are walked past.
      {"127.0.0.1:5000", {"6.6.6.6, 198.51.100.1, 10.0.0.2"}, chain, "198.51.100.1"},
      {"127.0.0.1:5000", {"10.0.0.2"}, chain, "10.0.0.2"},  // all trusted: the left-most
      // Forms of addresses.
      {"127.0.0.1:5000", {"198.51.100.1:443"}, local, "198.51.100.1"},
      {"127.0.0.1:5000", {"[2001:DB8:0::1]:443"}, local, "2001:db8::1"},
      {"127.0.0.1:5000", {"::ffff:198.51.100.1"}, local, "198.51.100.1"},
      {"127.0.0.1:5000", {"unknown"}, local, "unknown"},
      {"127.0.0.1:5000", {"6.6.6.6, garbage"}, local, "garbage"},
  };
  for (const auto& c : cases) {
    std::string lines;
    for (const auto& l : c.forwarded) lines += "[" + l + "]";
    SCOPED_TRACE(std::string(c.remote) + " " + lines);
    EXPECT_EQ(util::ClientAddress(c.remote, c.forwarded, c.trusted), c.want);
  }
  // An entry that is no address is cut short and kept printable (it goes into log lines).
  EXPECT_EQ(util::ClientAddress("127.0.0.1:1", {std::string(1000, 'x')}, local).size(), 64u);
  EXPECT_EQ(util::ClientAddress("127.0.0.1:1", {"a\x1b[31m\xff b"}, local), "a?[31m? b");
}

TEST(ClientAddress, TrustedProxyListsHoldOnlyAddresses) {
  auto ok = util::ParseAddressList(" 127.0.0.1, ::1 [::ffff:10.0.0.1]\t2001:DB8::5 ");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(*ok, (std::vector<std::string>{"127.0.0.1", "::1", "10.0.0.1", "2001:db8::5"}));
  EXPECT_TRUE(util::ParseAddressList("")->empty());
  for (const char* bad : {"localhost", "10.0.0.0/8", "127.0.0.1, proxy", "1.2.3", "[127.0.0.1]", "::1]"}) {
    auto r = util::ParseAddressList(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().message().find("is not an IP address"), std::string::npos);
  }
}

}  // namespace
