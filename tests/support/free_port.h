#pragma once
// A loopback port for a server that a test starts and that binds it later.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace test_ports {

// Drawn below the kernel's range for the source ports of outgoing connections: a port handed out
// by the kernel (bind to port 0) is in that range, and in the moments before the server binds it
// any new connection (the server's own first database connection, say) may take it as its own,
// after which it cannot be listened on. Free (nothing bound, nothing lingering) when checked.
inline int FreePort() {
  int low = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> low;
  const int span = low - 20000 >= 1000 ? low - 20000 : 10000;
  static thread_local std::mt19937 pick(std::random_device{}());
  for (int attempt = 0; attempt < 500; ++attempt) {
    const int port = 20000 + static_cast<int>(pick() % static_cast<unsigned>(span));
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

}  // namespace test_ports
