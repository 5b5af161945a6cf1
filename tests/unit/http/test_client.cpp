/*
 * RawClient owns one blocking stream socket, loopback TCP or Unix, plus a receive buffer buf_.
 * Fill appends whatever one recv returns, Line cuts CRLF-terminated lines off the front, and Read
 * parses a status line, headers and a body on top of them. Bytes past the end of one response stay
 * in buf_ for the next Read, so pipelined answers can be read in turn. RunCommand runs a shell
 * command through popen.
 */
#include "test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace tavro::http::testing {

namespace {
// The same limit is set for receiving and sending. A recv that times out fails, so Fill returns
// false.
void SetTimeout(int fd, int sec) {
  timeval tv{sec, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}
}  // namespace

RawClient::RawClient(int port, int timeoutSec) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd_);
    // A failed connect leaves fd_ at -1, which ok() reports.
    fd_ = -1;
    return;
  }
  SetTimeout(fd_, timeoutSec);
}

RawClient::RawClient(const std::string& path, int timeoutSec) {
  fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // sa was zeroed and at most size-1 bytes are copied, so sun_path stays NUL-terminated; longer
  // paths are cut short.
  std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  SetTimeout(fd_, timeoutSec);
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawClient::Send(std::string_view data) {
  while (!data.empty()) {
    // send may write only part of the data, hence the loop. MSG_NOSIGNAL turns writing to a closed
    // peer into an error return instead of SIGPIPE.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

bool RawClient::Fill() {
  char tmp[65536];
  ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
  // Zero means the peer closed; a negative value means an error or a time-out.
  if (n <= 0) return false;
  buf_.append(tmp, size_t(n));
  return true;
}

std::optional<std::string> RawClient::Line() {
  while (true) {
    size_t eol = buf_.find("\r\n");
    if (eol != std::string::npos) {
      std::string line = buf_.substr(0, eol);
      buf_.erase(0, eol + 2);
      return line;
    }
    // A stream that ends without a final CRLF yields nullopt, and those bytes stay in buf_.
    if (!Fill()) return std::nullopt;
  }
}

std::optional<RawResponse> RawClient::Read(bool head) {
  RawResponse r;
  auto status = Line();
  if (!status) return std::nullopt;
  r.statusLine = *status;
  // "HTTP/1.1 200" is exactly 12 characters, with the code at offsets 9 to 11.
  if (status->size() < 12) return std::nullopt;
  r.status = std::stoi(status->substr(9, 3));
  while (true) {
    auto line = Line();
    if (!line) return std::nullopt;
    if (line->empty()) break;
    size_t colon = line->find(':');
    std::string v = line->substr(colon + 1);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    r.header.Add(line->substr(0, colon), v);
  }
  // No body follows a HEAD answer, 204, 304 or any 1xx (for example 101 / 100 == 1).
  if (head || r.status == 304 || r.status == 204 || r.status / 100 == 1) return r;
  if (EqualFold(r.header.Get("Transfer-Encoding"), "chunked")) {
    r.chunked = true;
    while (true) {
      auto sizeLine = Line();
      if (!sizeLine) return std::nullopt;
      // The size is hex, so "1a" gives 26. The wait covers the data plus its trailing CRLF, and
      // the zero-size chunk ends the loop after dropping two more bytes.
      size_t size = std::stoul(*sizeLine, nullptr, 16);
      while (buf_.size() < size + 2) {
        if (!Fill()) return std::nullopt;
      }
      r.body += buf_.substr(0, size);
      buf_.erase(0, size + 2);
      if (size == 0) break;
    }
    return r;
  }
  if (r.header.Has("Content-Length")) {
    size_t len = std::stoul(std::string(r.header.Get("Content-Length")));
    while (buf_.size() < len) {
      if (!Fill()) return std::nullopt;
    }
    r.body = buf_.substr(0, len);
    buf_.erase(0, len);
    return r;
  }
  // Without chunking or a length, the body runs until the peer closes or a read times out.
  while (Fill()) {
  }
  r.body = std::move(buf_);
  buf_.clear();
  return r;
}

std::optional<RawResponse> RawClient::Roundtrip(std::string_view request, bool head) {
  if (!Send(request)) return std::nullopt;
  return Read(head);
}

bool RawClient::PeerClosed() {
  char c;
  while (true) {
    ssize_t n = ::recv(fd_, &c, 1, 0);
    if (n == 0) return true;
    // Bytes that arrive are read and discarded, bypassing buf_. A time-out counts as not closed; a
    // reset counts as closed.
    if (n < 0) return errno == ECONNRESET;
  }
}

std::string RawClient::ReadAll() {
  while (Fill()) {
  }
  std::string out = std::move(buf_);
  buf_.clear();
  return out;
}

CommandResult RunCommand(const std::string& cmd) {
  CommandResult r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int st = ::pclose(p);
  // Only standard output is captured. exitCode stays -1 when popen fails or the child did not exit
  // normally.
  r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace tavro::http::testing
