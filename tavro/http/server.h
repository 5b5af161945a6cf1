#pragma once
// The HTTP/1.1 server: listeners (TCP, IPv4-only TCP, Unix sockets, TLS, mutual TLS), event loops
// that run each request's synchronous handler as a coroutine, keep-alive and pipelining,
// time-outs and limits.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tavro/base/error.h"
#include "tavro/http/handler.h"

namespace tavro::http {

struct ServerOptions {
  std::shared_ptr<http::Handler> Handler;  // called for every request
  // Whole-request read limit, also the idle keep-alive limit; 0 = none.
  std::chrono::seconds ReadTimeout{0};
  // From the end of reading a request to the end of writing its answer; 0 = none.
  std::chrono::seconds WriteTimeout{0};
  // Receives the server's own error lines ("http: TLS handshake error from ...").
  std::function<void(std::string_view)> ErrorLog;
  // Event loops (threads) that run connections and handlers; 0 = the loops the process shares,
  // one per core. A handler waits (MySQL, sleeps, blocking work) through tavro/loop, which
  // suspends it without holding its loop.
  size_t Threads = 0;
  // Handlers working out an answer at once on each loop; further requests, once read, wait their
  // turn in arrival order. A handler's turn ends when it returns or first writes to the socket
  // (a slow reader then holds no turn). One per loop: a loop then resumes its handler the moment
  // the database answers, and the database sees as few statements at once as there are loops,
  // which pages measurably faster than two or three; 0 = no limit.
  size_t MaxHandlers = 1;
  // A handler whose turn has lasted this long gives it back when requests wait: a statement that
  // hangs or an unreachable database holds up the loop's other requests for no longer. Turns of
  // a page last a few milliseconds, even under load.
  std::chrono::milliseconds LongestTurn{50};
  // Handlers that gave their turn back this way and still run, per loop, before the limit for
  // further turns grows to SlowLongestTurn: while every request hangs (a locked table), the loop
  // starts a new handler, and keeps its stack, only that often.
  size_t OverrunHandlers = 8;
  std::chrono::milliseconds SlowLongestTurn{1000};
  // Request line and headers beyond this answer 431.
  size_t MaxHeaderBytes = size_t(1) << 20;
  // Request bodies beyond this answer 413.
  uint64_t MaxBodyBytes = uint64_t(128) << 20;
  // A request body beyond this many bytes goes to a temporary file as it arrives.
  uint64_t MaxMemory = uint64_t(64) << 20;
  // The bytes all request bodies held in memory may take together; further bodies go to
  // temporary files.
  uint64_t MaxBodyMemory = uint64_t(256) << 20;
  // Limits that hold even when ReadTimeout / WriteTimeout are 0 (none): the wait for a request's
  // headers, keep-alive idling included, ends after HeaderTimeout; a request body that
  // receives nothing for BodyStallTimeout is dropped; a TLS handshake gets HandshakeTimeout; a
  // handler's flush that the peer does not read for WriteStallTimeout fails.
  std::chrono::seconds HeaderTimeout{60};
  std::chrono::seconds BodyStallTimeout{60};
  std::chrono::seconds HandshakeTimeout{10};
  std::chrono::seconds WriteStallTimeout{30};
  // The kernel send buffer asked for each TCP connection (the kernel doubles it); 0 leaves the
  // system's own sizing. Bounds what peers that do not read hold in the host's TCP memory.
  size_t SendBufferBytes = size_t(256) << 10;
};

enum class Network { TCP, TCP4, Unix };

struct ListenOptions {
  Network Net = Network::TCP;
  // "host:port", ":port" (every interface), "[v6]:port"; for Unix the socket path.
  std::string Address;
  // Unix only: remove a file already at Address before binding.
  bool RemoveStaleSocket = true;
  // Both set: serve HTTPS with this certificate chain and key (PEM files).
  std::string CertFile, KeyFile;
  // HTTPS only, non-empty: require client certificates signed by the CAs in this PEM file.
  std::string ClientCAFile;

  static ListenOptions TCP(std::string address, bool ipv4Only = false) {
    ListenOptions l;
    l.Net = ipv4Only ? Network::TCP4 : Network::TCP;
    l.Address = std::move(address);
    return l;
  }
  static ListenOptions Unix(std::string path) {
    ListenOptions l;
    l.Net = Network::Unix;
    l.Address = std::move(path);
    return l;
  }
  static ListenOptions TLS(std::string address, std::string certFile, std::string keyFile,
                           std::string clientCAFile = {}, bool ipv4Only = false) {
    ListenOptions l = TCP(std::move(address), ipv4Only);
    l.CertFile = std::move(certFile);
    l.KeyFile = std::move(keyFile);
    l.ClientCAFile = std::move(clientCAFile);
    return l;
  }
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens now (connections queue until Start); the bound TCP port (0 for Unix).
  // Errors read like "listen tcp :80: bind: address already in use".
  Result<int> Listen(const ListenOptions& listen);
  // Starts the threads and accepting on every listener; does nothing when already started.
  void Start();
  // Blocks until Stop.
  void Wait();
  // Closes the listeners and every connection and joins the threads; handlers still running are
  // waited for.
  void Stop();
  // Listen, Start and Wait; returns the listen error, or nothing after Stop.
  Error ListenAndServe(const ListenOptions& listen);

  const ServerOptions& Options() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavro::http
