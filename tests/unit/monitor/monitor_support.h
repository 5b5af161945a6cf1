#pragma once
// Shared by the monitor's tests: the settings that put an application and the monitor on
// ephemeral loopback ports, and one request over a fresh loopback connection.
#include <gtest/gtest.h>

#include <string>

#include "tavro/config.h"
#include "tavro/error.h"
#include "tavro/hooks.h"
#include "tests/unit/http/test_client.h"

namespace monitor_test {

// Fresh settings with both listeners on ephemeral loopback ports, then the media types and the
// default error pages registered; the first registration error, if any.
inline tavro::Error UseLoopbackSettings() {
  tavro::BConfig = tavro::Config();
  tavro::BConfig.Listen.HTTPAddr = "127.0.0.1:0";
  tavro::BConfig.Listen.HTTPPort = 0;
  tavro::BConfig.Listen.AdminAddr = "127.0.0.1:0";
  tavro::BConfig.Listen.AdminPort = 0;
  if (tavro::Error err = tavro::registerMime()) return err;
  return tavro::registerDefaultErrorHandler();
}

// One request without a body on a connection of its own, with the given header lines (each
// ending in CRLF; a loopback Host when they name none); no answer fails the test and gives an
// empty response.
inline tavro::http::testing::RawResponse Request(int port, const std::string& target,
                                                 const std::string& method = "GET", std::string headers = {}) {
  if (headers.find("Host:") == std::string::npos) headers += "Host: 127.0.0.1\r\n";
  tavro::http::testing::RawClient c(port);
  auto r = c.Roundtrip(method + " " + target + " HTTP/1.1\r\n" + headers + "Content-Length: 0\r\n\r\n");
  EXPECT_TRUE(r.has_value()) << method << " " << target;
  return r.value_or(tavro::http::testing::RawResponse{});
}

}  // namespace monitor_test
