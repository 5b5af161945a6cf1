#pragma once
// Inside the HTTP server: the listening sockets. Each is watched by one loop, which accepts every
// connection waiting and deals them out to the loops round robin; from there a connection lives
// and dies on the loop it was dealt to. One acceptor dealing out, rather than one listening
// socket per loop, spreads even a handful of clients evenly and serves Unix sockets the same way.
#include <memory>
#include <optional>

#include "tavro/base/error.h"
#include "tavro/http/server.h"
#include "tavro/http/server/state.h"

namespace tavro::http::server {

struct Listener {
  loop::Loop* loop = nullptr;  // where it accepts
  std::optional<tcp::acceptor> tcpAcceptor;
  std::optional<unix_proto::acceptor> unixAcceptor;
  std::shared_ptr<ssl::context> tls;
  std::optional<asio::steady_timer> retry;
};

// Binds and listens on `loop`; the bound TCP port (0 for Unix). Errors read like
// "listen tcp :80: bind: address already in use".
Result<int> OpenListener(const ListenOptions& options, loop::Loop& loop, Listener& out);
// Accepts on the listener's loop from now on (call on that loop).
void Accept(State& s, Listener& l);
// Stops accepting (call on the listener's loop).
void CloseListener(Listener& l);

}  // namespace tavro::http::server
