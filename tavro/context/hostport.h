#pragma once
// Splitting "host:port" texts the way addresses and Host headers are written.
#include <optional>
#include <string_view>

namespace tavro::context {

struct HostPort {
  std::string_view host;
  std::string_view port;
};

// "h:p", "[v6]:p" or ":p"; nothing when there is no port separator, a bare IPv6 address has
// too many colons, or brackets are misplaced. The port is not checked.
std::optional<HostPort> SplitHostPort(std::string_view hostport);

}  // namespace tavro::context
