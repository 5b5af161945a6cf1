#pragma once
// Raw bytes to a listener and whatever comes back, for requests a well-behaved HTTP client
// refuses to write (odd targets and methods, oversized headers) and for plain reachability checks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace e2e {

struct RawAnswer {
  bool connected = false;
  int status = 0;        // from the status line; 0 when none came back
  std::string text;      // everything received, headers and body
  int connectErrno = 0;  // why connecting failed
};

// Connects to addr:port (IPv4 or IPv6 text), sends `bytes`, and reads until the peer closes or
// `seconds` pass without data. A peer that closes early (resetting the sending side) is not an error.
inline RawAnswer RawExchange(const std::string& addr, int port, const std::string& bytes, int seconds = 10) {
  RawAnswer out;
  sockaddr_storage sa{};
  socklen_t len;
  int family;
  if (addr.find(':') != std::string::npos) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&sa);
    a6->sin6_family = family = AF_INET6;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET6, addr.c_str(), &a6->sin6_addr);
    len = sizeof *a6;
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&sa);
    a4->sin_family = family = AF_INET;
    a4->sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, addr.c_str(), &a4->sin_addr);
    len = sizeof *a4;
  }
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    out.connectErrno = errno;
    return out;
  }
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
    out.connectErrno = errno;
    ::close(fd);
    return out;
  }
  out.connected = true;
  for (size_t sent = 0; sent < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server stopped reading: its answer may still be there
    sent += static_cast<size_t>(n);
  }
  char buf[65536];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (out.text.rfind("HTTP/1.", 0) == 0 && out.text.size() >= 12) out.status = std::atoi(out.text.c_str() + 9);
  return out;
}

}  // namespace e2e
