#pragma once
// Inside the HTTP server: one connection, from its first byte to its close, on the one loop it was
// given. Its life: read a head (and a body), run the handler as a coroutine of the loop, send the
// answer in turns, then read the next request or close. Nothing here blocks the loop's thread:
// reads and writes are asynchronous, and a handler that writes while it runs (Flush, a large
// body) suspends its coroutine until the peer has taken the bytes.
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavro/http/request.h"
#include "tavro/http/server/bulk_lane.h"
#include "tavro/http/server/deadline.h"
#include "tavro/http/server/request_parser.h"
#include "tavro/http/server/state.h"
#include "tavro/http/server/wire_response.h"
#include "tavro/loop/coroutine.h"
#include "tavro/loop/loop.h"

namespace tavro::http::server {

template <class Stream>
class Connection final : public std::enable_shared_from_this<Connection<Stream>>,
                         public HandlerTurn,
                         public WireConnection,
                         public BulkSender,
                         public Closable {
 public:
  template <class... Args>
  Connection(State& srv, LoopShare& share, bool tls, std::string remote, Args&&... streamArgs)
      : srv_(srv), share_(share), stream_(std::forward<Args>(streamArgs)...), writer_(*this),
        deadline_(share.loop->Io()), tls_(tls), remote_(std::move(remote)) {
    writer_.ErrorLog = srv_.opts.ErrorLog;
  }
  ~Connection();

  Stream& stream() { return stream_; }
  const std::string& RemoteAddr() const { return remote_; }

  // On the connection's loop: registers with the server and starts reading (after the TLS
  // handshake, for TLS).
  void Start();
  // The handler's part of a request, in a coroutine of the loop.
  void Run() override;
  bool WriteNow(std::span<const boost::asio::const_buffer> bufs) override;
  Result<Hijacked> Hijack() override;
  // Reads what the peer sent, for a hijacked connection; the coroutine waits.
  size_t ReadSome(char* buf, size_t n, boost::beast::error_code& ec);
  void CloseSocket() override;
  void BulkTurn() override { SendQueued(); }
  void GiveBackTurn() override;

 private:
  void ReadRequest();
  void OnHeader(boost::beast::error_code ec);
  void ReadBody();
  void AfterRead();
  void WriteStagedBody();
  void ReleaseBody();
  void OnReadError(boost::beast::error_code ec);
  void OnRequest();
  void SendQueued();
  void FinishAnswer();
  void AnswerAndClose(int code, std::string_view text);
  void LingerClose();
  void Drain();
  void Arm(std::chrono::seconds d);
  int NativeHandle();

  State& srv_;
  LoopShare& share_;
  Stream stream_;
  boost::beast::flat_buffer buffer_;
  std::unique_ptr<Request> req_;
  std::optional<RequestParser> parser_;
  uint64_t bodyHeld_ = 0;  // in-memory body bytes counted against the shared allowance
  unsigned version_ = 11;
  bool keepAlive_ = true;
  std::vector<boost::asio::const_buffer> gather_;
  uint64_t answerSent_ = 0;  // bytes of the current answer written so far
  WireResponse writer_;
  Deadline deadline_;
  bool tls_;
  bool registered_ = false;
  bool hijacked_ = false;
  bool closed_ = false;
  bool turn_ = false;  // the running handler counts against MaxHandlers
  std::string remote_;
  std::string answer_;
  std::array<char, 4096> drain_{};
};

extern template class Connection<TcpSocket>;
extern template class Connection<UnixSocket>;
extern template class Connection<TlsStream>;

}  // namespace tavro::http::server
