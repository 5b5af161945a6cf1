/*
 * Splits on the last colon, so only a bracketed host may itself contain colons. Host and port are
 * views into the input and live as long as it does. "a:80" gives ("a", "80"), "[::1]:80" gives
 * ("::1", "80"), ":80" gives ("", "80"), and "::1:80" fails because its host keeps a colon.
 */
#include "tavro/context/hostport.h"

namespace tavro::context {

std::optional<HostPort> SplitHostPort(std::string_view hp) {
  std::size_t colon = hp.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host;
  // The first ']' must sit right before the last colon, so "[::1]x:80" fails.
  if (!hp.empty() && hp.front() == '[') {
    std::size_t end = hp.find(']');
    if (end == std::string_view::npos) return std::nullopt;
    // The closing bracket must be followed by the last colon.
    if (end + 1 != colon) return std::nullopt;
    host = hp.substr(1, end - 1);
    if (host.find('[') != std::string_view::npos || host.find(']') != std::string_view::npos) return std::nullopt;
  } else {
    host = hp.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
    if (host.find('[') != std::string_view::npos || host.find(']') != std::string_view::npos) return std::nullopt;
  }
  std::string_view port = hp.substr(colon + 1);
  if (port.find('[') != std::string_view::npos || port.find(']') != std::string_view::npos) return std::nullopt;
  return HostPort{host, port};
}

}  // namespace tavro::context
