// A connection's life on its loop; see connection.h. The three stream kinds (TCP, Unix, TLS)
// share this code through the template, instantiated here once.
#include "tavro/http/server/connection.h"

#include <sys/socket.h>

#include <type_traits>
#include <utility>

#include "tavro/loop/wait.h"

namespace tavro::http::server {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

template <class Stream>
auto& Lowest(Stream& s) {
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    return s.next_layer();
  } else {
    return s;
  }
}

std::string PlainAnswer(int code, std::string_view text) {
  std::string out = "HTTP/1.1 " + std::to_string(code) + " " + std::string(StatusText(code)) +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(text.size()) + "\r\n\r\n";
  out += text;
  return out;
}

// A hijacked connection: reads and writes that wait like the handler's own writes.
template <class Stream>
class HijackedConn : public Conn {
 public:
  explicit HijackedConn(std::shared_ptr<Connection<Stream>> c) : c_(std::move(c)) {}
  ~HijackedConn() override { Close(); }
  Result<size_t> Read(char* buf, size_t n) override {
    beast::error_code ec;
    size_t got = c_->ReadSome(buf, n, ec);
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated) return size_t(0);
    if (ec) return Error(ec.message());
    return got;
  }
  Error Write(std::string_view data) override {
    asio::const_buffer b = asio::buffer(data);
    return c_->WriteNow({&b, 1}) ? Error() : Error("http: write to hijacked connection failed");
  }
  void Close() override { c_->CloseSocket(); }
  std::string RemoteAddr() const override { return c_->RemoteAddr(); }

 private:
  std::shared_ptr<Connection<Stream>> c_;
};
}  // namespace

template <class Stream>
Connection<Stream>::~Connection() {
  ReleaseBody();
  if (registered_) srv_.Unregister(share_, this);
}

template <class Stream>
int Connection<Stream>::NativeHandle() {
  return Lowest(stream_).native_handle();
}

template <class Stream>
void Connection<Stream>::Start() {
  if (share_.stopping) return CloseSocket();
  srv_.Register(share_, this);
  registered_ = true;
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    // Even without a read time-out a handshake must not hold the connection forever.
    Arm(srv_.opts.ReadTimeout.count() ? srv_.opts.ReadTimeout : srv_.opts.HandshakeTimeout);
    stream_.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
      if (ec) {
        self->srv_.Log("http: TLS handshake error from " + self->remote_ + ": " + ec.message());
        self->CloseSocket();
        return;
      }
      self->ReadRequest();
    });
  } else {
    ReadRequest();
  }
}

template <class Stream>
void Connection<Stream>::Arm(std::chrono::seconds d) {
  if (closed_) return;
  deadline_.Arm(d, NativeHandle());
}

template <class Stream>
bool Connection<Stream>::WriteNow(std::span<const asio::const_buffer> bufs) {
  // Without a write time-out a deadline of its own keeps a peer that does not read from holding
  // the handler.
  bool guard = srv_.opts.WriteTimeout.count() == 0;
  if (guard) Arm(srv_.opts.WriteStallTimeout);
  beast::error_code result;
  if (loop::Coroutine* c = loop::Coroutine::Current()) {
    // A handler that writes has its answer: a peer that reads slowly must not keep other
    // requests from their turn.
    GiveBackTurn();
    // Only the write's completion resumes: the deadline shuts the socket, which completes it.
    uint64_t wait = c->NewWait();
    asio::async_write(stream_, bufs, [c, wait, &result](beast::error_code ec, size_t) {
      result = ec;
      c->Resume(wait);
    });
    c->Suspend();
  } else {
    asio::write(stream_, bufs, result);  // a hijacked connection used from a thread of its own
  }
  if (guard) deadline_.Disarm();
  return !result;
}

template <class Stream>
size_t Connection<Stream>::ReadSome(char* buf, size_t n, beast::error_code& ec) {
  size_t got = 0;
  if (loop::Coroutine* c = loop::Coroutine::Current()) {
    uint64_t wait = c->NewWait();
    stream_.async_read_some(asio::buffer(buf, n), [c, wait, &got, &ec](beast::error_code e, size_t k) {
      ec = e;
      got = k;
      c->Resume(wait);
    });
    c->Suspend();
  } else {
    got = stream_.read_some(asio::buffer(buf, n), ec);
  }
  return got;
}

template <class Stream>
Result<Hijacked> Connection<Stream>::Hijack() {
  if (hijacked_) return Error("http: connection has been hijacked");
  hijacked_ = true;
  GiveBackTurn();  // the handler may go on with the socket for as long as it likes
  deadline_.Disarm();
  // From here the handler owns it; the server's stop no longer reaches it.
  if (registered_) srv_.Unregister(share_, this);
  registered_ = false;
  Hijacked h;
  auto data = buffer_.data();
  h.Buffered.assign(static_cast<const char*>(data.data()), data.size());
  buffer_.consume(buffer_.size());
  h.Conn = std::make_unique<HijackedConn<Stream>>(this->shared_from_this());
  return h;
}

template <class Stream>
void Connection<Stream>::GiveBackTurn() {
  if (!std::exchange(turn_, false)) return;
  srv_.EndTurn(share_, this);
}

template <class Stream>
void Connection<Stream>::CloseSocket() {
  if (closed_) return;
  closed_ = true;
  deadline_.Disarm();
  beast::error_code ec;
  Lowest(stream_).shutdown(asio::socket_base::shutdown_both, ec);
  Lowest(stream_).close(ec);
}

template <class Stream>
void Connection<Stream>::ReadRequest() {
  if (closed_) return;
  req_ = std::make_unique<Request>();
  parser_.emplace(*req_, srv_, bodyHeld_);
  parser_->header_limit(static_cast<std::uint32_t>(std::min<size_t>(srv_.opts.MaxHeaderBytes, UINT32_MAX)));
  parser_->body_limit(srv_.opts.MaxBodyBytes);
  if (buffer_.capacity() > 64 * 1024 && buffer_.size() == 0) buffer_.shrink_to_fit();
  // Without a read time-out the headers still get a limit: a peer that sends half a request (or
  // keeps an idle connection) and stalls is dropped.
  Arm(srv_.opts.ReadTimeout.count() ? srv_.opts.ReadTimeout : srv_.opts.HeaderTimeout);
  bhttp::async_read_header(stream_, buffer_, *parser_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
    self->OnHeader(ec);
  });
}

template <class Stream>
void Connection<Stream>::OnHeader(beast::error_code ec) {
  if (ec) return OnReadError(ec);
  if (auto expect = req_->Header.Get("Expect"); !expect.empty()) {
    if (!EqualFold(expect, "100-continue")) return AnswerAndClose(417, "417 Expectation Failed");
    if (!parser_->is_done() && parser_->Version() >= 11) {
      asio::async_write(stream_, asio::buffer(kContinue), [self = this->shared_from_this()](beast::error_code ec, size_t) {
        if (ec) return self->CloseSocket();
        self->ReadBody();
      });
      return;
    }
  }
  AfterRead();
}

// What follows a read: staged body bytes go to their file first, then more of the body is read
// or the request runs.
template <class Stream>
void Connection<Stream>::AfterRead() {
  if (parser_->HasStaged()) return WriteStagedBody();
  if (!parser_->is_done()) return ReadBody();
  OnRequest();
}

// The file write runs on the blocking pool while this connection reads nothing more; the loop
// goes on with the others.
template <class Stream>
void Connection<Stream>::WriteStagedBody() {
  auto written = std::make_shared<bool>(false);
  loop::RunBlockingThen([self = this->shared_from_this(), written] { *written = self->parser_->WriteStaged(); },
                        [self = this->shared_from_this(), written] {
                          if (self->closed_) return;
                          if (!*written) return self->AnswerAndClose(500, "500 Internal Server Error");
                          self->AfterRead();
                        });
}

// Reads the body piece by piece; without a read time-out, each piece must come within the stall
// limit.
template <class Stream>
void Connection<Stream>::ReadBody() {
  if (srv_.opts.ReadTimeout.count() == 0) Arm(srv_.opts.BodyStallTimeout);
  bhttp::async_read_some(stream_, buffer_, *parser_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
    if (ec) return self->OnReadError(ec);
    self->AfterRead();
  });
}

template <class Stream>
void Connection<Stream>::ReleaseBody() {
  srv_.ReleaseBodyMemory(bodyHeld_);
  bodyHeld_ = 0;
}

template <class Stream>
void Connection<Stream>::OnReadError(beast::error_code ec) {
  if (ec == bhttp::error::header_limit) return AnswerAndClose(431, "431 Request Header Fields Too Large");
  if (ec == bhttp::error::body_limit) {
    if (parser_ && parser_->StoreFailed()) return AnswerAndClose(500, "500 Internal Server Error");
    return AnswerAndClose(413, "413 Request Entity Too Large");
  }
  if (ec.category() == bhttp::make_error_code(bhttp::error::need_more).category()) {
    bool quiet = ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message;
    if (!quiet) return AnswerAndClose(400, "400 Bad Request");
  }
  CloseSocket();
}

template <class Stream>
void Connection<Stream>::OnRequest() {
  Arm(srv_.opts.WriteTimeout);
  keepAlive_ = parser_->keep_alive();
  version_ = unsigned(parser_->Version());
  parser_.reset();
  Request& req = *req_;
  auto url = ParseRequestTarget(req.RequestURI);
  if (!url) {
    req_.reset();
    ReleaseBody();
    return AnswerAndClose(400, "400 Bad Request: malformed request URI");
  }
  req.URL = std::move(*url);
  req.ProtoMajor = int(version_ / 10);
  req.ProtoMinor = int(version_ % 10);
  req.Proto = version_ == 11   ? "HTTP/1.1"
              : version_ == 10 ? "HTTP/1.0"
                               : "HTTP/" + std::to_string(version_ / 10) + "." + std::to_string(version_ % 10);
  req.Host.assign(req.Header.Get("Host"));
  if (req.Host.empty() && req.URL.has_authority()) req.Host.assign(req.URL.encoded_host_and_port());
  if (version_ >= 11 && !req.Header.Has("Host")) {
    req_.reset();
    ReleaseBody();
    return AnswerAndClose(400, "400 Bad Request: missing required Host header");
  }
  req.TLS = tls_;
  req.RemoteAddr = remote_;
  req.Close = !keepAlive_;
  srv_.StartHandler(share_, this->shared_from_this());
}

template <class Stream>
void Connection<Stream>::Run() {
  auto self = this->shared_from_this();  // alive while the handler waits
  turn_ = true;
  srv_.BeginTurn(share_, this);
  struct Turn {
    Connection& c;
    ~Turn() {
      c.GiveBackTurn();
      c.srv_.EndHandler(c.share_, &c);
    }
  } turn{*this};
  std::unique_ptr<Request> owned = std::move(req_);
  if (closed_) return;  // closed (server stopping) while it waited for its turn
  writer_.Reset(owned->Method == "HEAD", version_ >= 11, keepAlive_);
  try {
    srv_.opts.Handler->ServeHTTP(writer_, *owned);
  } catch (const std::exception& e) {
    srv_.Log("http: panic serving " + remote_ + ": " + e.what());
    ReleaseBody();
    if (!hijacked_) CloseSocket();
    return;
  } catch (...) {
    srv_.Log("http: panic serving " + remote_ + ": unknown exception");
    ReleaseBody();
    if (!hijacked_) CloseSocket();
    return;
  }
  if (hijacked_) return;
  owned.reset();  // the body's memory is given back before the answer can reach the peer
  ReleaseBody();
  writer_.Finish();
  if (writer_.Failed() || closed_) return CloseSocket();
  answerSent_ = 0;
  SendQueued();
}

// Sends the answer in turns of at most AnswerQueue::kTurnBytes, each one asynchronous write. Past
// the first turn the answer continues in the loop's bulk lane, one turn at a time behind
// everything else the loop has to do, so large answers never hold up accepting, reading and the
// handlers of small requests; the socket's back-pressure paces them without a thread waiting.
template <class Stream>
void Connection<Stream>::SendQueued() {
  std::string why;
  switch (writer_.Queue().Next(gather_, why)) {
    case AnswerQueue::Turn::Failed:
      // The head promised bytes that cannot be sent: only closing tells the peer.
      srv_.Log("http: reading response content for " + remote_ + ": " + why);
      return CloseSocket();
    case AnswerQueue::Turn::Done:
      return FinishAnswer();
    case AnswerQueue::Turn::Ready:
      break;
  }
  stream_.async_write_some(gather_, [self = this->shared_from_this()](beast::error_code ec, size_t n) {
    if (ec) return self->CloseSocket();
    self->writer_.Queue().Advance(n);
    self->answerSent_ += n;
    if (self->answerSent_ < AnswerQueue::kTurnBytes) return self->SendQueued();
    self->share_.lane->Queue(self);
  });
}

template <class Stream>
void Connection<Stream>::FinishAnswer() {
  writer_.Sent();
  if (writer_.CloseAfter()) return LingerClose();
  ReadRequest();
}

template <class Stream>
void Connection<Stream>::AnswerAndClose(int code, std::string_view text) {
  Arm(srv_.opts.WriteTimeout.count() ? srv_.opts.WriteTimeout : std::chrono::seconds(10));
  answer_ = PlainAnswer(code, text);
  asio::async_write(stream_, asio::buffer(answer_), [self = this->shared_from_this()](beast::error_code ec, size_t) {
    if (ec) return self->CloseSocket();
    self->LingerClose();
  });
}

// Half-closes, then reads and drops what the peer still sends for a moment, so the answer is not
// destroyed by a reset caused by unread data.
template <class Stream>
void Connection<Stream>::LingerClose() {
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    return CloseSocket();
  } else {
    beast::error_code ec;
    Lowest(stream_).shutdown(asio::socket_base::shutdown_send, ec);
    Arm(std::chrono::seconds(2));
    Drain();
  }
}

template <class Stream>
void Connection<Stream>::Drain() {
  Lowest(stream_).async_read_some(asio::buffer(drain_), [self = this->shared_from_this()](beast::error_code ec, size_t) {
    if (ec) return self->CloseSocket();
    self->Drain();
  });
}

template class Connection<TcpSocket>;
template class Connection<UnixSocket>;
template class Connection<TlsStream>;

}  // namespace tavro::http::server
