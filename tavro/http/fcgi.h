#pragma once
// FastCGI responder (libfcgi): the web server in front forwards requests, the same Handler
// answers them.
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
  size_t Threads = 0;  // concurrent requests; 0 = four per core, at least four
  std::function<void(std::string_view)> ErrorLog;
  // Request bodies beyond this answer 413.
  uint64_t MaxBodyBytes = uint64_t(128) << 20;
  // A peer that sends nothing for this long while its request (parameters and body) is read is
  // dropped; an idle kept connection too.
  std::chrono::seconds ReadTimeout{60};
  // A peer that takes none of its answer for this long is dropped, freeing the worker.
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

  // Accepts and answers requests on the listening socket until Stop or a fatal accept error.
  Error Serve(int listenFd);
  // Makes Serve return (from any thread).
  void Stop();

 private:
  void Worker(int fd);
  FcgiOptions opts_;
  std::vector<std::string> allowedPeers_;  // FCGI_WEB_SERVER_ADDRS, read when serving starts
  std::atomic<bool> stopping_{false};
  std::atomic<int> fd_{-1};
};

}  // namespace tavro::http
