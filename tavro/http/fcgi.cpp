/*
 * Opens a FastCGI listening socket from a Unix path, a TCP address or the inherited standard
 * input. FcgiServer::Serve accepts on it, drops peers missing from FCGI_WEB_SERVER_ADDRS, records
 * each connection in the shared Served table and posts it to a loop of the shared loop group.
 * Served's mutex guards the active table and the stopping flag, and its condition variable wakes
 * Serve's waits. Stop shuts the listening socket so accepting fails, and Serve returns once the
 * active table is empty.
 */
#include "tavro/http/fcgi.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "tavro/http/fcgi/connection.h"
#include "tavro/loop/loop.h"

namespace tavro::http {

namespace {
std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] + 32);
  return s;
}

// The web servers FCGI_WEB_SERVER_ADDRS allows (comma-separated addresses); empty: any peer.
std::vector<std::string> AllowedPeers() {
  std::vector<std::string> out;
  const char* list = std::getenv("FCGI_WEB_SERVER_ADDRS");
  std::string_view rest = list ? list : "";
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) out.emplace_back(item);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return out;
}

// Whether an IP peer is one of the allowed web servers (an IPv4 peer of a dual-stack socket
// counts by its IPv4 address). Unix-socket peers are left to the socket file's permissions.
bool PeerAllowed(const sockaddr_storage& ss, const std::vector<std::string>& allowed) {
  if (allowed.empty()) return true;
  char text[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(ss).sin_addr, text, sizeof text);
  } else if (ss.ss_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(ss).sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
      ::inet_ntop(AF_INET, &a.s6_addr[12], text, sizeof text);
    } else {
      ::inet_ntop(AF_INET6, &a, text, sizeof text);
    }
  } else {
    return true;
  }
  // Matching compares the exact text from inet_ntop, so "::0001" in the list never matches a peer
  // printed as "::1".
  return std::find(allowed.begin(), allowed.end(), std::string_view(text)) != allowed.end();
}

// The next connection of an allowed peer, non-blocking; -1 when accepting failed (or Stop shut
// the socket).
int AcceptConnection(int listenFd, const std::vector<std::string>& allowed) {
  for (;;) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // These errors concern only the one pending connection, so accepting goes on. Any other
      // error, including the one after Stop shuts the socket, returns -1.
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      return -1;
    }
    if (!PeerAllowed(ss, allowed)) {
      ::close(fd);
      continue;
    }
    return fd;
  }
}
}  // namespace

Result<int> FcgiListenUnix(const std::string& path) {
  std::error_code ec;
  // An existing file at path would make bind fail; a failure to remove it, such as no file there,
  // is ignored.
  std::filesystem::remove(path, ec);
  sockaddr_un sa{};
  // sun_path needs room for the terminating NUL, which the memcpy below copies.
  if (path.size() >= sizeof sa.sun_path) return Error("listen unix " + path + ": path too long");
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error("listen unix " + path + ": socket: " + ErrnoText(errno));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    return Error("listen unix " + path + ": bind: " + ErrnoText(err));
  }
  return fd;
}

Result<int> FcgiListenTCP(const std::string& address) {
  // Splitting at the last colon gives "[::1]:9000" the host "[::1]" and the port "9000"; the next
  // line removes the brackets.
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return Error("listen tcp " + address + ": missing port in address");
  std::string host = address.substr(0, colon), port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  // An empty host, as in ":9000", asks for the IPv6 wildcard first; if that lookup fails, it
  // retries as IPv4 only.
  hints.ai_family = host.empty() ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  // An empty port becomes "0", so the kernel picks one; FcgiLocalPort reports it.
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.empty() ? "0" : port.c_str(), &hints, &res);
  if (rc != 0 && host.empty()) {
    hints.ai_family = AF_INET;
    rc = ::getaddrinfo(nullptr, port.empty() ? "0" : port.c_str(), &hints, &res);
  }
  if (rc != 0) return Error("listen tcp " + address + ": " + gai_strerror(rc));
  int lastErr = 0;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastErr = errno;
      continue;
    }
    int one = 1, zero = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Clearing IPV6_V6ONLY lets an IPv6 socket also take IPv4 peers, which PeerAllowed then sees
    // as mapped addresses.
    if (ai->ai_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
      ::freeaddrinfo(res);
      return fd;
    }
    lastErr = errno;
    ::close(fd);
  }
  ::freeaddrinfo(res);
  return Error("listen tcp " + address + ": bind: " + ErrnoText(lastErr));
}

Result<int> FcgiStandardInput() {
  int accepting = 0;
  socklen_t len = sizeof accepting;
  // Succeeds only when descriptor 0 is already a listening socket; 0 is then returned as the
  // listening descriptor.
  if (::getsockopt(0, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len) != 0 || !accepting) {
    return Error("fcgi: standard input is not a listening socket");
  }
  return 0;
}

int FcgiLocalPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

struct FcgiServer::Shared {
  explicit Shared(const FcgiOptions& opts) : served(opts) {}
  fcgi::Served served;
  std::shared_ptr<loop::Group> loops = loop::Group::Shared();
};

FcgiServer::FcgiServer(FcgiOptions options) : opts_(std::move(options)), shared_(std::make_unique<Shared>(opts_)) {}

FcgiServer::~FcgiServer() { Stop(); }

Error FcgiServer::Serve(int listenFd) {
  const std::vector<std::string> allowed = AllowedPeers();
  fd_ = listenFd;
  fcgi::Served& served = shared_->served;
  while (!stopping_) {
    // With a limit set, accepting waits until the active count drops below it or Stop sets
    // served.stopping.
    if (opts_.MaxConnections > 0) {
      std::unique_lock lock(served.mu);
      served.changed.wait(lock, [&] { return served.stopping || served.active.size() < opts_.MaxConnections; });
    }
    int conn = AcceptConnection(listenFd, allowed);
    if (conn < 0) break;
    // The connection enters the active table under the lock before it reaches a loop, so the limit
    // check and Stop see it at once.
    auto* c = new fcgi::Connection(served, conn);
    {
      std::lock_guard lock(served.mu);
      served.active.emplace(conn, c);
    }
    loop::Loop& l = shared_->loops->Next();
    // Posting to the loop's io context starts the connection on that loop's own thread instead of
    // the accepting one.
    boost::asio::post(l.Io(), [&l, c] { l.Spawn(*c); });
  }
  // The connections accepted end on their loops; the server's state must outlive them.
  std::unique_lock lock(served.mu);
  served.changed.wait(lock, [&] { return served.active.empty(); });
  if (stopping_) return {};
  // Reaching here without Stop means accept4 failed with an error other than the retried ones.
  return Error("fcgi: accept failed on the listening socket");
}

void FcgiServer::Stop() {
  // exchange lets Stop run once; the destructor's call after an explicit Stop does nothing.
  if (stopping_.exchange(true)) return;
  int fd = fd_;
  // Shutting the listening socket makes a blocked accept4 fail, which ends Serve's loop.
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  fcgi::Served& served = shared_->served;
  {
    std::lock_guard lock(served.mu);
    served.stopping = true;
    // Connections between requests end now; the others after their answer.
    for (const auto& [connFd, c] : served.active)
      if (c->Idle()) ::shutdown(connFd, SHUT_RD);
  }
  // Wakes Serve from either wait: the connection limit, or the wait for the table to empty.
  served.changed.notify_all();
}

}  // namespace tavro::http
