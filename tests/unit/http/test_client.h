#pragma once
// A blocking loopback HTTP/1.1 client on plain sockets, so tests control every byte sent
// (pipelining, malformed input, half-sent requests), plus a shell runner for curl and friends.
#include <optional>
#include <string>
#include <string_view>

#include "tavro/http/header.h"

namespace tavro::http::testing {

struct RawResponse {
  int status = 0;
  std::string statusLine;
  Header header;
  std::string body;
  bool chunked = false;
};

class RawClient {
 public:
  // Connects to 127.0.0.1:port (or a Unix socket path); timeoutSec bounds every read.
  explicit RawClient(int port, int timeoutSec = 10);
  explicit RawClient(const std::string& unixPath, int timeoutSec = 10);
  ~RawClient();
  RawClient(RawClient&& o) noexcept : fd_(o.fd_), buf_(std::move(o.buf_)) { o.fd_ = -1; }
  RawClient(const RawClient&) = delete;

  bool ok() const { return fd_ >= 0; }
  bool Send(std::string_view data);
  // Reads one response; for a HEAD request pass head = true (no body follows).
  std::optional<RawResponse> Read(bool head = false);
  // A request and its answer.
  std::optional<RawResponse> Roundtrip(std::string_view request, bool head = false);
  // True when the peer has closed (read gives end of stream) within the read time-out.
  bool PeerClosed();
  // Reads whatever arrives until the peer closes or the time-out.
  std::string ReadAll();

 private:
  bool Fill();
  std::optional<std::string> Line();
  int fd_ = -1;
  std::string buf_;
};

struct CommandResult {
  int exitCode = -1;
  std::string output;
};
// Runs a shell command and captures its standard output.
CommandResult RunCommand(const std::string& cmd);

}  // namespace tavro::http::testing
