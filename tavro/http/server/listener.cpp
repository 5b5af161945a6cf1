// The first moment of a connection's life: accepted, given its socket options, dealt to a loop.
#include "tavro/http/server/listener.h"

#include <unistd.h>

#include <charconv>
#include <cstring>
#include <filesystem>

#include "tavro/http/server/connection.h"

namespace tavro::http::server {

namespace beast = boost::beast;

namespace {

// Lowercases only the first character, and only if it is an ASCII capital (adding 32 maps 'A'..'Z'
// to 'a'..'z'). System messages then fit inside an error text, e.g. "Address already in use"
// becomes "address already in use".
std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] + 32);
  return s;
}

std::string FormatEndpoint(const tcp::endpoint& ep) {
  auto addr = ep.address();
  std::string host = addr.is_v6() && !addr.to_v6().is_v4_mapped() ? "[" + addr.to_string() + "]"
                     : addr.is_v6()                                ? addr.to_v6().to_v4().to_string()
                                                                   : addr.to_string();
  return host + ":" + std::to_string(ep.port());
}

// Splits "host:port". A bracketed host needs ':' right after ']'. An unbracketed one splits at the
// last colon and refuses any colon left in the host, so "::1:80" fails with too many colons. An
// empty address means port 80 on every interface.
Result<tcp::endpoint> ResolveTCP(asio::io_context& ioc, const std::string& address, bool v4only) {
  std::string host, port;
  if (address.empty()) {
    port = "80";
  } else if (address.front() == '[') {
    size_t close = address.find(']');
    if (close == std::string::npos) return Error("address " + address + ": missing ']' in address");
    host = address.substr(1, close - 1);
    if (address.size() <= close + 1 || address[close + 1] != ':') {
      return Error("address " + address + ": missing port in address");
    }
    port = address.substr(close + 2);
  } else {
    size_t colon = address.rfind(':');
    if (colon == std::string::npos) return Error("address " + address + ": missing port in address");
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (host.find(':') != std::string::npos) return Error("address " + address + ": too many colons in address");
  }
  // An empty port such as "host:" becomes 0, so the kernel picks a free port that OpenListener
  // later reads back.
  if (port.empty()) port = "0";
  beast::error_code ec;
  if (host.empty()) {
    unsigned long p = 0;
    auto [ptr, pec] = std::from_chars(port.data(), port.data() + port.size(), p);
    // A port that is not a plain number up to 65535 is tried as a service name through the
    // resolver. For example, "http" resolves to 80, and "70000" also goes to the resolver.
    if (pec != std::errc() || ptr != port.data() + port.size() || p > 65535) {
      tcp::resolver r(ioc);
      auto res = r.resolve(tcp::v4(), "", port, tcp::resolver::passive, ec);
      if (ec || res.empty()) return Error("unknown port " + port);
      p = res.begin()->endpoint().port();
    }
    // With no host, the endpoint is the wildcard: IPv4 only for tcp4, else IPv6 any, which
    // OpenListener binds with v6_only off.
    return tcp::endpoint(v4only ? asio::ip::address(asio::ip::address_v4::any())
                                : asio::ip::address(asio::ip::address_v6::any()),
                         static_cast<unsigned short>(p));
  }
  tcp::resolver r(ioc);
  auto res = v4only ? r.resolve(tcp::v4(), host, port, tcp::resolver::passive, ec)
                    : r.resolve(host, port, tcp::resolver::passive, ec);
  if (ec || res.empty()) return Error("lookup " + host + ": " + LowerFirst(ec ? ec.message() : "no such host"));
  // Prefer IPv4 like the usual resolvers of listening addresses.
  for (const auto& e : res) {
    if (e.endpoint().address().is_v4()) return e.endpoint();
  }
  return res.begin()->endpoint();
}

// Both files are checked for readability first, so a missing file reads like "open cert.pem: no
// such file or directory" rather than as a TLS load failure. A client CA file makes a verified
// client certificate mandatory.
Result<std::shared_ptr<ssl::context>> MakeTLS(const ListenOptions& l) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                   ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
  // A client could make the server redo the costly handshake at will.
  SSL_CTX_set_options(ctx->native_handle(), SSL_OP_NO_RENEGOTIATION);
  for (const auto* f : {&l.CertFile, &l.KeyFile}) {
    if (::access(f->c_str(), R_OK) != 0) return Error("open " + *f + ": " + LowerFirst(std::strerror(errno)));
  }
  beast::error_code ec;
  ctx->use_certificate_chain_file(l.CertFile, ec);
  if (ec) return Error("tls: failed to load certificate " + l.CertFile + ": " + ec.message());
  ctx->use_private_key_file(l.KeyFile, ssl::context::pem, ec);
  if (ec) return Error("tls: failed to load private key " + l.KeyFile + ": " + ec.message());
  if (!l.ClientCAFile.empty()) {
    ctx->load_verify_file(l.ClientCAFile, ec);
    if (ec) return Error("tls: failed to load client CA file " + l.ClientCAFile + ": " + ec.message());
    ctx->set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
  }
  return ctx;
}

// On the connection's own loop: socket options, then the connection starts.
void Serve(State& s, loop::Loop& target, UnixSocket sock) {
  // A Unix-socket peer has no network address, so its remote address is "@".
  std::make_shared<Connection<UnixSocket>>(s, s.ShareOf(target), false, "@", std::move(sock))->Start();
}

void Serve(State& s, loop::Loop& target, const std::shared_ptr<ssl::context>& tls, TcpSocket sock) {
  // Option failures are ignored: the connection still works without them.
  beast::error_code ig;
  sock.set_option(tcp::no_delay(true), ig);
  // What the kernel holds for a peer that does not read is bounded per connection, so a crowd of
  // them cannot drive the whole host's TCP memory into pressure (dropped packets, stalls).
  if (s.opts.SendBufferBytes) sock.set_option(asio::socket_base::send_buffer_size(int(s.opts.SendBufferBytes)), ig);
  // The peer may already be gone; the remote address is then empty rather than the connection
  // refused.
  auto ep = sock.remote_endpoint(ig);
  std::string remote = ig ? std::string() : FormatEndpoint(ep);
  LoopShare& share = s.ShareOf(target);
  if (tls) {
    std::make_shared<Connection<TlsStream>>(s, share, true, std::move(remote), std::move(sock), *tls)->Start();
  } else {
    std::make_shared<Connection<TcpSocket>>(s, share, false, std::move(remote), std::move(sock))->Start();
  }
}

// Hands an accepted socket to its loop (made for that loop's io_context already).
template <class Socket>
void Deal(State& s, Listener& l, loop::Loop& target, Socket sock) {
  // The task holds `s` and `target` by reference, so both must outlive it. The socket moves in,
  // since it already belongs to target's io_context.
  auto run = [&s, &target, tls = l.tls, sock = std::move(sock)]() mutable {
    if constexpr (std::is_same_v<Socket, UnixSocket>) {
      Serve(s, target, std::move(sock));
    } else {
      Serve(s, target, tls, std::move(sock));
    }
  };
  // Already on the target loop, the connection starts at once; otherwise it is posted so the
  // Connection is built and started on its own loop.
  if (&target == loop::Loop::Current()) return run();
  asio::post(target.Io(), std::move(run));
}

// Takes every connection already waiting (up to a full backlog), without blocking: accepting one
// per turn of the loop would leave a new client behind every busy connection's turn.
template <class Acceptor, class Socket>
void AcceptWaiting(State& s, Listener& l, Acceptor& a) {
  // The batch cap bounds one turn: a steady flood of clients cannot keep the listener's loop in
  // this function forever.
  constexpr int kBatch = 4096;
  for (int i = 0; i < kBatch; ++i) {
    // The loop is chosen before accepting because the socket is created on that loop's io_context.
    loop::Loop& target = s.group->Next();
    beast::error_code ec;
    Socket sock = a.accept(target.Io(), ec);
    if (ec) return;  // nothing waiting; a real failure shows again in the asynchronous accept
    Deal(s, l, target, std::move(sock));
  }
}

void OnAcceptError(State& s, Listener& l, beast::error_code ec) {
  // Both errors follow CloseListener closing the acceptor, so accepting simply stops there.
  if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) return;
  s.Log("http: Accept error: " + ec.message() + "; retrying in 5ms");
  // Any other failure, such as running out of descriptors, retries after 5ms on the listener's own
  // loop through the one reusable timer, which CloseListener cancels.
  if (!l.retry) l.retry.emplace(l.loop->Io());
  l.retry->expires_after(std::chrono::milliseconds(5));
  l.retry->async_wait([&s, &l](beast::error_code e) {
    if (!e) Accept(s, l);
  });
}

}  // namespace

Result<int> OpenListener(const ListenOptions& l, loop::Loop& loop, Listener& out) {
  out.loop = &loop;
  std::string what = l.Net == Network::Unix ? "listen unix " : (l.Net == Network::TCP4 ? "listen tcp4 " : "listen tcp ");
  what += l.Address + ": ";
  beast::error_code ec;
  int port = 0;
  // The TLS context is built before any socket, so a bad certificate fails without binding the
  // address.
  if (!l.CertFile.empty() || !l.KeyFile.empty()) {
    auto tls = MakeTLS(l);
    if (!tls) return tls.error();
    out.tls = *tls;
  }
  if (l.Net == Network::Unix) {
    if (l.RemoveStaleSocket) {
      std::error_code fec;
      // The path is removed without checking the result: a missing file is the normal case.
      std::filesystem::remove(l.Address, fec);
    }
    auto& a = out.unixAcceptor.emplace(loop.Io());
    a.open(unix_proto(), ec);
    if (!ec) a.bind(unix_proto::endpoint(l.Address), ec);
    if (ec) return Error(what + "bind: " + LowerFirst(ec.message()));
    a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error(what + "listen: " + LowerFirst(ec.message()));
    // Non-blocking mode makes an empty backlog show as an error in AcceptWaiting instead of
    // blocking the loop.
    a.non_blocking(true, ec);  // waiting connections are taken in batches
  } else {
    auto ep = ResolveTCP(loop.Io(), l.Address, l.Net == Network::TCP4);
    if (!ep) return Error(what + ep.error().message());
    auto& a = out.tcpAcceptor.emplace(loop.Io());
    tcp::endpoint endpoint = *ep;
    a.open(endpoint.protocol(), ec);
    if (ec && endpoint.address().is_v6() && endpoint.address().is_unspecified()) {
      // No IPv6 on this host: every interface means every IPv4 interface.
      endpoint = tcp::endpoint(asio::ip::address_v4::any(), endpoint.port());
      ec = {};
      a.open(endpoint.protocol(), ec);
    }
    if (ec) return Error(what + "socket: " + LowerFirst(ec.message()));
    // reuse_address lets a restarted server bind while old connections on the port linger in
    // TIME_WAIT.
    a.set_option(asio::socket_base::reuse_address(true), ec);
    // Turning v6_only off lets the IPv6 wildcard also accept IPv4 peers.
    if (endpoint.address().is_v6()) a.set_option(asio::ip::v6_only(false), ec);
    a.bind(endpoint, ec);
    if (ec) return Error(what + "bind: " + LowerFirst(ec.message()));
    a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error(what + "listen: " + LowerFirst(ec.message()));
    a.non_blocking(true, ec);  // waiting connections are taken in batches
    // For a requested port 0 this is the kernel's choice, e.g. ":0" may return 41873.
    port = a.local_endpoint().port();
  }
  return port;
}

// Keeps one asynchronous accept pending. Each completion deals its socket, takes all waiting ones,
// then arms the next accept, with a freshly chosen target loop each time.
void Accept(State& s, Listener& l) {
  loop::Loop& target = s.group->Next();
  if (l.unixAcceptor) {
    l.unixAcceptor->async_accept(target.Io(), [&s, &l, &target](beast::error_code ec, UnixSocket sock) {
      if (ec) return OnAcceptError(s, l, ec);
      Deal(s, l, target, std::move(sock));
      AcceptWaiting<unix_proto::acceptor, UnixSocket>(s, l, *l.unixAcceptor);
      Accept(s, l);
    });
    return;
  }
  l.tcpAcceptor->async_accept(target.Io(), [&s, &l, &target](beast::error_code ec, TcpSocket sock) {
    if (ec) return OnAcceptError(s, l, ec);
    Deal(s, l, target, std::move(sock));
    AcceptWaiting<tcp::acceptor, TcpSocket>(s, l, *l.tcpAcceptor);
    Accept(s, l);
  });
}

// Closing the acceptors ends a pending accept as aborted, and cancelling the retry stops a waiting
// retry from calling Accept again.
void CloseListener(Listener& l) {
  beast::error_code ec;
  if (l.tcpAcceptor) l.tcpAcceptor->close(ec);
  if (l.unixAcceptor) l.unixAcceptor->close(ec);
  if (l.retry) l.retry->cancel();
}

}  // namespace tavro::http::server
