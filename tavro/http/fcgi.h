#pragma once
// FastCGI responder: the web server in front forwards requests, the same Handler answers them.
// Its connections are served on the event loops like the HTTP listener's, one coroutine each.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/base/error.h"
#include "tavro/http/handler.h"

namespace tavro::http {

struct FcgiOptions {
  std::shared_ptr<http::Handler> Handler;
  // Connections in service at once; more wait in the listening socket's queue. 0: no limit.
  size_t MaxConnections = 0;
  std::function<void(std::string_view)> ErrorLog;
  // Request bodies beyond this answer 413.
  uint64_t MaxBodyBytes = uint64_t(128) << 20;
  // A peer that sends nothing for this long while its request (parameters and body) is read is
  // dropped; an idle kept connection too.
  std::chrono::seconds ReadTimeout{60};
  // A peer that takes none of its answer for this long is dropped.
  std::chrono::seconds WriteTimeout{60};
};

// A listening Unix-domain socket at path; a file already there is removed first.
Result<int> FcgiListenUnix(const std::string& path);
// A listening TCP socket at "host:port" or ":port".
Result<int> FcgiListenTCP(const std::string& address);
// Standard input, when the process was started with a listening socket there.
Result<int> FcgiStandardInput();
// The local port of a listening TCP socket.
int FcgiLocalPort(int fd);

class FcgiServer {
 public:
  explicit FcgiServer(FcgiOptions options);
  ~FcgiServer();
  FcgiServer(const FcgiServer&) = delete;
  FcgiServer& operator=(const FcgiServer&) = delete;

  // Accepts connections on the listening socket and serves them on the shared event loops until
  // Stop or a fatal accept error; returns once the connections it accepted have ended.
  Error Serve(int listenFd);
  // Makes Serve return (from any thread): no more connections are accepted, and those waiting
  // for their next request end; requests being answered are answered first.
  void Stop();

 private:
  struct Shared;
  FcgiOptions opts_;
  std::unique_ptr<Shared> shared_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> fd_{-1};
};

}  // namespace tavro::http
