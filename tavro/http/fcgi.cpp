#include "tavro/http/fcgi.h"

#include <arpa/inet.h>
#include <fcgiapp.h>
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

#include "tavro/http/header.h"
#include "tavro/http/response_base.h"
#include "tavro/http/status.h"

namespace tavro::http {

namespace {
std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] + 32);
  return s;
}

// Control bytes shown as "?" so that a log line stays one line.
std::string SafeForLog(std::string_view s) {
  std::string out;
  for (char c : s.substr(0, 100)) out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
  return out;
}

// The library installs its own SIGTERM handler, which only makes accepting stop: the process
// would ignore the signal. The handlers in place before are put back.
void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction term {}, intr {};
    ::sigaction(SIGTERM, nullptr, &term);
    ::sigaction(SIGINT, nullptr, &intr);
    FCGX_Init();
    ::sigaction(SIGTERM, &term, nullptr);
    ::sigaction(SIGINT, &intr, nullptr);
  });
}

// The CGI-style answer: a "Status:" line, the headers, a blank line, the body.
class FcgiResponse : public ResponseBase {
 public:
  FcgiResponse(FCGX_Stream* out, bool isHead) : out_(out) { ResetBase(isHead); }

 protected:
  void Emit(bool final) override {
    std::string head;
    if (!headSent_) {
      PrepareHead(final);
      head = "Status: " + std::to_string(status_) + " " + std::string(StatusText(status_)) + "\r\n";
      for (const auto& [k, v] : header_) {
        // A name that is not a token could end the head early or smuggle fields in.
        if (!ValidHeaderFieldName(k)) {
          if (ErrorLog) ErrorLog("fcgi: invalid header field name \"" + SafeForLog(k) + "\" dropped");
          continue;
        }
        head += k + ": ";
        for (char c : v) head.push_back(c == '\r' || c == '\n' ? ' ' : c);
        head += "\r\n";
      }
      head += "\r\n";
      headSent_ = true;
    }
    if (isHead_) pending_.clear();
    if (!head.empty() && FCGX_PutStr(head.data(), int(head.size()), out_) < 0) failed_ = true;
    if (!pending_.empty() && FCGX_PutStr(pending_.data(), int(pending_.size()), out_) < 0) failed_ = true;
    pending_.clear();
    if (!final) FCGX_FFlush(out_);
  }

 private:
  FCGX_Stream* out_;
};

std::string HeaderNameFromParam(std::string_view p) {
  std::string out;
  bool upper = true;
  for (char c : p) {
    if (c == '_') {
      out.push_back('-');
      upper = true;
    } else {
      out.push_back(upper ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      upper = false;
    }
  }
  return out;
}

// Builds the request from the FastCGI parameters (CGI meta-variables) and the body stream.
// A body over the limit, or one the peer stopped sending.
struct BodyRefused {
  int status;
};

Result<Request> BuildRequest(FCGX_Request& fr, uint64_t maxBody, BodyRefused& refused) {
  Request r;
  std::string scriptName, pathInfo, query, remoteAddr, remotePort;
  for (char** e = fr.envp; e && *e; ++e) {
    std::string_view kv(*e);
    size_t eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view k = kv.substr(0, eq), v = kv.substr(eq + 1);
    if (k == "REQUEST_METHOD") r.Method = v;
    else if (k == "REQUEST_URI") r.RequestURI = v;
    else if (k == "SERVER_PROTOCOL") r.Proto = v;
    else if (k == "SCRIPT_NAME") scriptName = v;
    else if (k == "PATH_INFO") pathInfo = v;
    else if (k == "QUERY_STRING") query = v;
    else if (k == "REMOTE_ADDR") remoteAddr = v;
    else if (k == "REMOTE_PORT") remotePort = v;
    else if (k == "HTTPS") r.TLS = v == "on" || v == "ON" || v == "1";
    else if (k == "CONTENT_TYPE" && !v.empty()) r.Header.Add("Content-Type", v);
    else if (k == "CONTENT_LENGTH" && !v.empty()) r.Header.Add("Content-Length", v);
    else if (k.substr(0, 5) == "HTTP_") r.Header.Add(HeaderNameFromParam(k.substr(5)), v);
  }
  if (r.Method.empty()) r.Method = "GET";
  if (r.RequestURI.empty()) {
    r.RequestURI = scriptName + pathInfo;
    if (r.RequestURI.empty()) r.RequestURI = "/";
    if (!query.empty()) r.RequestURI += "?" + query;
  }
  if (r.Proto.size() == 8 && r.Proto.substr(0, 5) == "HTTP/") {
    r.ProtoMajor = r.Proto[5] - '0';
    r.ProtoMinor = r.Proto[7] - '0';
  }
  auto url = ParseRequestTarget(r.RequestURI);
  if (!url) return url.error();
  r.URL = std::move(*url);
  r.Host = std::string(r.Header.Get("Host"));
  if (!remoteAddr.empty()) {
    bool v6 = remoteAddr.find(':') != std::string::npos;
    r.RemoteAddr = (v6 ? "[" + remoteAddr + "]" : remoteAddr) + ":" + (remotePort.empty() ? "0" : remotePort);
  }
  char buf[16384];
  int n;
  while ((n = FCGX_GetStr(buf, sizeof buf, fr.in)) > 0) {
    if (r.Body.size() + size_t(n) > maxBody) {
      refused.status = 413;
      return Error("request body too large");
    }
    r.Body.append(buf, size_t(n));
  }
  if (FCGX_GetError(fr.in) != 0) {
    refused.status = 400;
    return Error("request body incomplete");
  }
  return r;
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
  return std::find(allowed.begin(), allowed.end(), std::string_view(text)) != allowed.end();
}

// The next connection, with its read and write deadlines set before anything is read from it:
// the library reads a request's parameters before it hands the request over and writes the
// answer with blocking sends, and a peer stalling in either must not hold the worker. -1 when
// accepting failed (or Stop shut the socket).
int AcceptConnection(int listenFd, const FcgiOptions& opts, const std::vector<std::string>& allowed) {
  for (;;) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      return -1;
    }
    if (!PeerAllowed(ss, allowed)) {
      ::close(fd);
      continue;
    }
    auto deadline = [](std::chrono::seconds s) {
      timeval tv{};
      tv.tv_sec = s.count() > 0 ? time_t(s.count()) : 60;
      return tv;
    };
    timeval rd = deadline(opts.ReadTimeout), wr = deadline(opts.WriteTimeout);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &rd, sizeof rd);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wr, sizeof wr);
    return fd;
  }
}
}  // namespace

Result<int> FcgiListenUnix(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  sockaddr_un sa{};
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
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return Error("listen tcp " + address + ": missing port in address");
  std::string host = address.substr(0, colon), port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = host.empty() ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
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

FcgiServer::FcgiServer(FcgiOptions options) : opts_(std::move(options)) {
  if (opts_.Threads == 0) opts_.Threads = std::max<size_t>(4, 4 * std::thread::hardware_concurrency());
}

FcgiServer::~FcgiServer() { Stop(); }

void FcgiServer::Worker(int fd) {
  FCGX_Request fr;
  // The library is given no listening socket: connections are accepted here, with their read
  // deadline already set, and handed to it as the request's connection. Marked as kept, so that
  // the finishing step at the start of FCGX_Accept_r leaves it open; the peer's begin-request
  // record then says whether it stays open after the request.
  FCGX_InitRequest(&fr, -1, 0);
  while (!stopping_) {
    if (fr.ipcFd < 0) {
      int conn = AcceptConnection(fd, opts_, allowedPeers_);
      if (conn < 0) break;
      fr.ipcFd = conn;
      fr.keepConnection = 1;
    }
    // Fails when the peer closed or stalled before its parameters were complete; the library
    // has closed the connection then.
    if (FCGX_Accept_r(&fr) < 0) continue;
    BodyRefused refused{400};
    auto req = BuildRequest(fr, opts_.MaxBodyBytes, refused);
    if (!req) {
      std::string text = std::to_string(refused.status) + " " + std::string(StatusText(refused.status));
      std::string bad = "Status: " + text + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text;
      FCGX_PutStr(bad.data(), int(bad.size()), fr.out);
      FCGX_Finish_r(&fr);
      continue;
    }
    FcgiResponse w(fr.out, req->Method == "HEAD");
    w.ErrorLog = opts_.ErrorLog;
    try {
      opts_.Handler->ServeHTTP(w, *req);
      w.Finish();
    } catch (const std::exception& e) {
      if (opts_.ErrorLog) opts_.ErrorLog(std::string("fcgi: panic serving: ") + e.what());
    } catch (...) {
      if (opts_.ErrorLog) opts_.ErrorLog("fcgi: panic serving: unknown exception");
    }
    FCGX_Finish_r(&fr);
  }
  FCGX_Free(&fr, 0);
}

Error FcgiServer::Serve(int listenFd) {
  InitOnce();
  allowedPeers_ = AllowedPeers();
  fd_ = listenFd;
  std::vector<std::thread> workers;
  for (size_t i = 0; i < opts_.Threads; ++i) workers.emplace_back([this, listenFd] { Worker(listenFd); });
  for (auto& t : workers) t.join();
  if (stopping_) return {};
  return Error("fcgi: accept failed on the listening socket");
}

void FcgiServer::Stop() {
  if (stopping_.exchange(true)) return;
  int fd = fd_;
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace tavro::http
