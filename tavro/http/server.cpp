// The only translation unit that compiles Boost.Beast and Boost.Asio for the server.
#include "tavro/http/server.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <utility>
#include <thread>
#include <vector>

#include "tavro/http/http_time.h"
#include "tavro/http/response_base.h"
#include "tavro/http/status.h"
#include "tavro/http/temp_file.h"

namespace tavro::http {

namespace {
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using unix_proto = asio::local::stream_protocol;
using Strand = asio::strand<asio::io_context::executor_type>;
using TcpSocket = asio::basic_stream_socket<tcp, Strand>;
using UnixSocket = asio::basic_stream_socket<unix_proto, Strand>;
using TlsStream = ssl::stream<TcpSocket>;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] + 32);
  return s;
}

template <class Stream>
auto& Lowest(Stream& s) {
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    return s.next_layer();
  } else {
    return s;
  }
}

std::string FormatEndpoint(const tcp::endpoint& ep) {
  auto addr = ep.address();
  std::string host = addr.is_v6() && !addr.to_v6().is_v4_mapped() ? "[" + addr.to_string() + "]"
                     : addr.is_v6()                                ? addr.to_v6().to_v4().to_string()
                                                                   : addr.to_string();
  return host + ":" + std::to_string(ep.port());
}

void AppendNumber(std::string& out, uint64_t v) {
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, p);
}

void AppendHex(std::string& out, uint64_t v) {
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, 16);
  out.append(buf, p);
}

// Header values never carry line breaks onto the wire.
void AppendFieldValue(std::string& out, std::string_view v) {
  for (char c : v) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

// Control bytes shown as "?" so that a log line stays one line.
std::string SafeForLog(std::string_view s) {
  std::string out;
  for (char c : s.substr(0, 100)) out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
  return out;
}

std::string PlainAnswer(int code, std::string_view text) {
  std::string out = "HTTP/1.1 " + std::to_string(code) + " " + std::string(StatusText(code)) +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(text.size()) + "\r\n\r\n";
  out += text;
  return out;
}
}  // namespace

// Everything the listeners and connections share; Server::Impl is this state.
struct ServerState {
  explicit ServerState(ServerOptions o) : opts(std::move(o)) {
    if (opts.Threads == 0) opts.Threads = std::max<size_t>(4, 4 * std::thread::hardware_concurrency());
  }

  void Log(std::string_view line) const {
    if (opts.ErrorLog) opts.ErrorLog(line);
  }

  // Takes n bytes of the shared in-memory body allowance; false when it would be exceeded.
  bool ReserveBodyMemory(uint64_t n) {
    uint64_t cur = bodyMemory.load(std::memory_order_relaxed);
    do {
      if (cur + n > opts.MaxBodyMemory) return false;
    } while (!bodyMemory.compare_exchange_weak(cur, cur + n, std::memory_order_relaxed));
    return true;
  }
  void ReleaseBodyMemory(uint64_t n) { bodyMemory.fetch_sub(n, std::memory_order_relaxed); }

  std::atomic<uint64_t> bodyMemory{0};

  // The bulk lane: the turns of large answers, written by threads of their own that run at a
  // lower scheduling priority than the pool. A crowd of large answers (or of peers that never
  // read them) thus never queues ahead of accepting, reading requests and handlers, nor takes
  // their processor time; within the lane, turns go round in order.
  void QueueBulk(std::function<void()> turn) {
    {
      std::lock_guard lock(bulkMu);
      if (bulkStopped) return;
      bulkTurns.push_back(std::move(turn));
    }
    bulkCv.notify_one();
  }

  void RunBulkLane() {
    // Raising one's own nice value needs no privilege; where it fails the lane still works.
    (void)::setpriority(PRIO_PROCESS, id_t(::gettid()), kBulkNice);
    for (;;) {
      std::function<void()> turn;
      {
        std::unique_lock lock(bulkMu);
        bulkCv.wait(lock, [&] { return bulkStopped || !bulkTurns.empty(); });
        if (bulkStopped) return;
        turn = std::move(bulkTurns.front());
        bulkTurns.pop_front();
      }
      try {
        turn();
      } catch (const std::exception& e) {
        Log(std::string("http: internal error: ") + e.what());
      }
    }
  }

  // Stops the lane's threads; the connections still waiting in it are closed.
  void StopBulkLane() {
    std::deque<std::function<void()>> left;
    {
      std::lock_guard lock(bulkMu);
      bulkStopped = true;
      left.swap(bulkTurns);
    }
    bulkCv.notify_all();
    for (auto& t : bulkThreads) t.join();
    bulkThreads.clear();
    left.clear();
  }

  static constexpr int kBulkNice = 10;

  ServerOptions opts;
  asio::io_context ioc;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  // Declared after ioc: the connections they hold close their sockets while it still exists.
  std::mutex bulkMu;
  std::condition_variable bulkCv;
  std::deque<std::function<void()>> bulkTurns;
  std::vector<std::thread> bulkThreads;
  bool bulkStopped = false;

  struct Listener;
  std::list<std::unique_ptr<Listener>> listeners;
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  bool stopped = false;

  void Accept(Listener& l);
  template <class Acceptor, class Socket>
  void AcceptWaiting(Listener& l, Acceptor& a);
  void Serve(Listener& l, UnixSocket sock);
  void Serve(Listener& l, TcpSocket sock);
};

struct Server::Impl : ServerState {
  using ServerState::ServerState;
};

// One listening socket with its optional TLS context.
struct ServerState::Listener {
  std::optional<tcp::acceptor> tcpAcceptor;
  std::optional<unix_proto::acceptor> unixAcceptor;
  std::shared_ptr<ssl::context> tls;
  std::optional<asio::steady_timer> retry;
};

namespace {

template <class Stream>
class Connection;

// Beast's parser feeding our Request directly: no intermediate field container (whose per-field
// size cap would turn a large header into an exception) and no second copy of the headers.
// The body stays in memory while it fits the per-request and the shared allowance, and goes to a
// temporary file beyond.
class RequestParser : public bhttp::basic_parser<true> {
 public:
  RequestParser(Request& r, ServerState& srv, uint64_t& heldMemory) : req_(r), srv_(srv), held_(heldMemory) {}
  int Version() const { return version_; }
  // The body could not be stored (the temporary file failed).
  bool StoreFailed() const { return storeFailed_; }

 private:
  void on_request_impl(bhttp::verb, beast::string_view method, beast::string_view target, int version,
                       beast::error_code&) override {
    req_.Method.assign(method.data(), method.size());
    req_.RequestURI.assign(target.data(), target.size());
    version_ = version;
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override {
    ec = bhttp::error::bad_method;
  }
  void on_field_impl(bhttp::field f, beast::string_view name, beast::string_view value,
                     beast::error_code&) override {
    std::string_view v(value.data(), value.size());
    if (f == bhttp::field::transfer_encoding) {
      if (!transferEncoding_.empty()) transferEncoding_ += ',';
      transferEncoding_ += v;
    } else if (f == bhttp::field::host) {
      ++hosts_;
    } else if (f == bhttp::field::content_length) {
      contentLength_ = true;
    }
    req_.Header.Add(std::string_view(name.data(), name.size()), v);
  }
  // Framing that two parties could read differently is refused: a body whose length only the
  // connection's end would tell (a last coding other than chunked), a length given twice over,
  // and a request naming two hosts.
  void on_header_impl(beast::error_code& ec) override {
    if (hosts_ > 1) {
      ec = bhttp::error::bad_value;
      return;
    }
    if (transferEncoding_.empty()) return;
    std::string_view te = transferEncoding_;
    size_t comma = te.rfind(',');
    std::string_view last = comma == std::string_view::npos ? te : te.substr(comma + 1);
    while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
    while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
    if (!EqualFold(last, "chunked") || contentLength_) ec = bhttp::error::bad_transfer_encoding;
  }
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, beast::error_code& ec) override {
    if (!length) return;
    if (*length > srv_.opts.MaxMemory) {
      Spill(ec);
    } else {
      req_.Body.reserve(size_t(std::min<std::uint64_t>(*length, 1 << 20)));
    }
  }
  size_t on_body_impl(beast::string_view body, beast::error_code& ec) override {
    Store(std::string_view(body.data(), body.size()), ec);
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code& ec) override {
    Store(std::string_view(body.data(), body.size()), ec);
    return body.size();
  }
  void on_finish_impl(beast::error_code&) override {}

  void Store(std::string_view data, beast::error_code& ec) {
    if (!req_.BodyFile) {
      if (req_.Body.size() + data.size() <= srv_.opts.MaxMemory && srv_.ReserveBodyMemory(data.size())) {
        held_ += data.size();
        req_.Body.append(data);
        return;
      }
      if (!Spill(ec)) return;
    }
    if (Error e = req_.BodyFile->Append(data)) Fail(e, ec);
  }

  // Moves what is in memory to a new temporary file; later bytes go there too.
  bool Spill(beast::error_code& ec) {
    auto f = TempFile::Create();
    if (!f) return Fail(f.error(), ec);
    req_.BodyFile = std::move(*f);
    if (Error e = req_.BodyFile->Append(req_.Body)) return Fail(e, ec);
    std::string().swap(req_.Body);
    srv_.ReleaseBodyMemory(held_);
    held_ = 0;
    return true;
  }

  bool Fail(const Error& e, beast::error_code& ec) {
    srv_.Log("http: request body: " + e.message());
    req_.BodyFile.reset();
    storeFailed_ = true;
    ec = bhttp::error::body_limit;
    return false;
  }

  Request& req_;
  ServerState& srv_;
  uint64_t& held_;
  int version_ = 11;
  std::string transferEncoding_;
  int hosts_ = 0;
  bool contentLength_ = false;
  bool storeFailed_ = false;
};

// A piece of an answer waiting to be sent: bytes owned here, bytes that outlive the send (the
// writer's own buffers, literals), or a range of shared content read as it goes out.
struct OutPiece {
  enum class Kind { Owned, Ref, Source } kind = Kind::Ref;
  std::string owned;
  std::string_view ref;
  std::shared_ptr<const ContentSource> src;
  int64_t off = 0, len = 0;
};

// The response writer of one connection; reused for every request on it. What the handler writes
// is gathered and sent once it returns, so a peer that does not read never holds a thread;
// only Flush and bodies beyond the buffer limit write while the handler runs, with a deadline.
template <class Stream>
class WireResponse : public ResponseBase {
 public:
  explicit WireResponse(Connection<Stream>& c) : conn_(c) {}

  void Reset(bool isHead, bool http11, bool keepAlive) {
    ResetBase(isHead);
    http11_ = http11;
    keepAlive_ = keepAlive;
    chunked_ = false;
    closeAfter_ = false;
    head_.clear();
    tail_ = {};
    queue_.clear();
    stagedBytes_ = 0;
  }

  Result<Hijacked> Hijack() override;

  Error WriteContent(std::shared_ptr<const ContentSource> content, int64_t off, int64_t len) override {
    constexpr int64_t kShareFrom = 16 * 1024;  // smaller pieces are cheaper copied
    if (!wroteHeader_) WriteHeader(200);
    if (failed_) return Error("http: connection has been closed");
    if (finished_) return Error("http: response already finished");
    bool mustSniff = !headSent_ && !header_.Has("Content-Type");
    if (len < kShareFrom || isHead_ || !BodyAllowedForStatus(status_) || mustSniff) {
      return ResponseWriter::WriteContent(std::move(content), off, len);
    }
    bodyBytes_ += uint64_t(len);
    Stage();
    if (chunked_) {
      std::string size;
      AppendHex(size, uint64_t(len));
      size += "\r\n";
      PushOwned(std::move(size));
    }
    OutPiece p;
    p.kind = OutPiece::Kind::Source;
    p.src = std::move(content);
    p.off = off;
    p.len = len;
    queue_.push_back(std::move(p));
    if (chunked_) PushRef("\r\n");
    return {};
  }

  bool CloseAfter() const { return closeAfter_; }
  bool Failed() const { return failed_; }
  // What is still to send once the handler has returned (valid after Finish).
  std::vector<OutPiece>& Queue() { return queue_; }

 protected:
  void Emit(bool final) override {
    if (final) {
      head_.clear();
      StartHead(true);
      if (isHead_) pending_.clear();
      if (chunked_ && !pending_.empty()) {
        AppendHex(head_, pending_.size());
        head_ += "\r\n";
      }
      tail_ = chunked_ ? (pending_.empty() ? std::string_view("0\r\n\r\n") : std::string_view("\r\n0\r\n\r\n"))
                       : std::string_view();
      PushRef(head_);
      PushRef(pending_);
      PushRef(tail_);
      return;  // the connection sends the queue asynchronously
    }
    if (!queue_.empty()) {
      // Earlier content waits in the queue: keep the order, and write only when too much piled up.
      Stage();
      if (stagedBytes_ >= kMaxStaged && !WriteQueueNow()) failed_ = true;
      return;
    }
    head_.clear();
    StartHead(false);
    if (isHead_) pending_.clear();
    if (chunked_ && !pending_.empty()) {
      AppendHex(head_, pending_.size());
      head_ += "\r\n";
    }
    std::string_view sep = chunked_ && !pending_.empty() ? "\r\n" : "";
    std::array<asio::const_buffer, 3> bufs{asio::buffer(head_), asio::buffer(pending_), asio::buffer(sep)};
    if (!conn_.WriteNow(bufs)) failed_ = true;
    pending_.clear();
    head_.clear();
  }

 private:
  static constexpr size_t kMaxStaged = 1 << 20;

  // Decides the framing and serializes the head into head_, the first time only.
  void StartHead(bool final) {
    if (headSent_) return;
    PrepareHead(final);
    bool bodyAllowed = BodyAllowedForStatus(status_);
    if (!final && bodyAllowed && !isHead_ && !header_.Has("Content-Length")) {
      if (http11_) {
        chunked_ = true;
        header_.Set("Transfer-Encoding", "chunked");
      } else {
        closeAfter_ = true;  // an HTTP/1.0 body of open length ends with the connection
      }
    }
    if (!keepAlive_ || EqualFold(header_.Get("Connection"), "close")) closeAfter_ = true;
    if (closeAfter_) {
      header_.Set("Connection", "close");
    } else if (!http11_) {
      header_.Set("Connection", "keep-alive");
    }
    SerializeHead();
    headSent_ = true;
  }

  // Moves the head (first time) and the buffered body into the queue.
  void Stage() {
    head_.clear();
    StartHead(false);
    if (isHead_) pending_.clear();
    if (chunked_ && !pending_.empty()) {
      AppendHex(head_, pending_.size());
      head_ += "\r\n";
    }
    if (!head_.empty()) PushOwned(std::exchange(head_, {}));
    if (!pending_.empty()) {
      PushOwned(std::exchange(pending_, {}));
      if (chunked_) PushRef("\r\n");
    }
  }

  void PushOwned(std::string bytes) {
    stagedBytes_ += bytes.size();
    OutPiece p;
    p.kind = OutPiece::Kind::Owned;
    p.owned = std::move(bytes);
    queue_.push_back(std::move(p));
  }
  void PushRef(std::string_view bytes) {
    if (bytes.empty()) return;
    OutPiece p;
    p.ref = bytes;
    queue_.push_back(std::move(p));
  }

  // Writes the queue while the handler runs (bounded by the connection's write deadline).
  bool WriteQueueNow() {
    std::string buf;
    for (auto& p : queue_) {
      bool ok = true;
      if (p.kind == OutPiece::Kind::Owned) {
        ok = conn_.WriteNow(asio::buffer(p.owned));
      } else if (p.kind == OutPiece::Kind::Ref) {
        ok = conn_.WriteNow(asio::buffer(p.ref));
      } else if (std::string_view whole = p.src->Contiguous(); !whole.empty()) {
        ok = conn_.WriteNow(asio::buffer(whole.substr(size_t(p.off), size_t(p.len))));
      } else {
        for (int64_t off = p.off, left = p.len; ok && left > 0;) {
          size_t n = size_t(std::min<int64_t>(left, 64 * 1024));
          buf.clear();
          ok = !p.src->ReadAt(off, n, buf) && conn_.WriteNow(asio::buffer(buf));
          off += int64_t(n);
          left -= int64_t(n);
        }
      }
      if (!ok) return false;
    }
    queue_.clear();
    stagedBytes_ = 0;
    return true;
  }

  void SerializeHead() {
    head_ += http11_ ? "HTTP/1.1 " : "HTTP/1.0 ";
    AppendNumber(head_, uint64_t(status_));
    head_.push_back(' ');
    std::string_view text = StatusText(status_);
    if (text.empty()) {
      head_ += "status code ";
      AppendNumber(head_, uint64_t(status_));
    } else {
      head_ += text;
    }
    head_ += "\r\n";
    for (const auto& [k, v] : header_) {
      // A name that is not a token could end the head early or smuggle fields in.
      if (!ValidHeaderFieldName(k)) {
        if (ErrorLog) ErrorLog("http: invalid header field name \"" + SafeForLog(k) + "\" dropped");
        continue;
      }
      head_ += k;
      head_ += ": ";
      AppendFieldValue(head_, v);
      head_ += "\r\n";
    }
    if (!header_.Has("Date")) {
      head_ += "Date: ";
      head_ += CurrentHTTPDate();
      head_ += "\r\n";
    }
    head_ += "\r\n";
  }

  Connection<Stream>& conn_;
  std::string head_;
  std::string_view tail_;
  std::vector<OutPiece> queue_;
  size_t stagedBytes_ = 0;
  bool http11_ = true;
  bool keepAlive_ = true;
  bool chunked_ = false;
  bool closeAfter_ = false;
};

// A hijacked connection: plain blocking reads and writes on the stream the server let go of.
template <class Stream>
class HijackedConn : public Conn {
 public:
  explicit HijackedConn(std::shared_ptr<Connection<Stream>> c) : c_(std::move(c)) {}
  ~HijackedConn() override { Close(); }
  Result<size_t> Read(char* buf, size_t n) override {
    beast::error_code ec;
    size_t got = c_->stream().read_some(asio::buffer(buf, n), ec);
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated) return size_t(0);
    if (ec) return Error(ec.message());
    return got;
  }
  Error Write(std::string_view data) override {
    beast::error_code ec;
    asio::write(c_->stream(), asio::buffer(data), ec);
    return ec ? Error(ec.message()) : Error();
  }
  void Close() override { c_->CloseSocket(); }
  std::string RemoteAddr() const override { return c_->RemoteAddr(); }

 private:
  std::shared_ptr<Connection<Stream>> c_;
};

template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
  // The most an answer writes per turn of a thread, in at most kMaxGather buffers.
  static constexpr size_t kTurnBytes = 64 * 1024;
  static constexpr size_t kMaxGather = 64;

 public:
  template <class... Args>
  Connection(ServerState& srv, bool tls, std::string remote, Args&&... streamArgs)
      : srv_(srv), stream_(std::forward<Args>(streamArgs)...), writer_(*this), tls_(tls),
        remote_(std::move(remote)) {
    writer_.ErrorLog = srv_.opts.ErrorLog;
  }
  ~Connection() { ReleaseBody(); }

  Stream& stream() { return stream_; }
  const std::string& RemoteAddr() const { return remote_; }

  void Start() {
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      // Even without a read time-out a handshake must not hold the connection forever.
      Arm(srv_.opts.ReadTimeout.count() ? srv_.opts.ReadTimeout : srv_.opts.HandshakeTimeout);
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (ec) {
                                  self->srv_.Log("http: TLS handshake error from " + self->remote_ + ": " +
                                                 ec.message());
                                  self->CloseSocket();
                                  return;
                                }
                                self->ReadRequest();
                              });
    } else {
      ReadRequest();
    }
  }

  // Synchronous write used by Flush and large bodies while the handler runs.
  // Without a write time-out, a deadline of its own keeps a peer that does not read from
  // holding the handler's thread.
  template <class Buffers>
  bool WriteNow(const Buffers& bufs) {
    bool guard = srv_.opts.WriteTimeout.count() == 0;
    if (guard) Arm(srv_.opts.WriteStallTimeout);
    beast::error_code ec;
    asio::write(stream_, bufs, ec);
    if (guard) Disarm();
    return !ec;
  }

  Result<Hijacked> Hijack() {
    if (hijacked_) return Error("http: connection has been hijacked");
    hijacked_ = true;
    Disarm();
    Hijacked h;
    auto data = buffer_.data();
    h.Buffered.assign(static_cast<const char*>(data.data()), data.size());
    buffer_.consume(buffer_.size());
    h.Conn = std::make_unique<HijackedConn<Stream>>(this->shared_from_this());
    return h;
  }

  void CloseSocket() {
    {
      std::lock_guard lock(fdMu_);
      if (closed_) return;
      closed_ = true;
    }
    if (timer_) timer_->cancel();
    beast::error_code ec;
    Lowest(stream_).shutdown(asio::socket_base::shutdown_both, ec);
    Lowest(stream_).close(ec);
  }

 private:
  void ReadRequest() {
    req_ = std::make_unique<Request>();
    parser_.emplace(*req_, srv_, bodyHeld_);
    parser_->header_limit(static_cast<std::uint32_t>(std::min<size_t>(srv_.opts.MaxHeaderBytes, UINT32_MAX)));
    parser_->body_limit(srv_.opts.MaxBodyBytes);
    if (buffer_.capacity() > 64 * 1024 && buffer_.size() == 0) buffer_.shrink_to_fit();
    // Without a read time-out the headers still get a limit: a peer that sends half a request
    // (or keeps an idle connection) and stalls is dropped.
    Arm(srv_.opts.ReadTimeout.count() ? srv_.opts.ReadTimeout : srv_.opts.HeaderTimeout);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = this->shared_from_this()](beast::error_code ec, size_t) {
                               self->OnHeader(ec);
                             });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return OnReadError(ec);
    if (auto expect = req_->Header.Get("Expect"); !expect.empty()) {
      if (!EqualFold(expect, "100-continue")) {
        return AnswerAndClose(417, "417 Expectation Failed");
      }
      if (!parser_->is_done() && parser_->Version() >= 11) {
        asio::async_write(stream_, asio::buffer(kContinue),
                          [self = this->shared_from_this()](beast::error_code ec, size_t) {
                            if (ec) return self->CloseSocket();
                            self->ReadBody();
                          });
        return;
      }
    }
    if (!parser_->is_done()) return ReadBody();
    OnRequest();
  }

  // Reads the body piece by piece; without a read time-out, each piece must come within the
  // stall limit.
  void ReadBody() {
    if (srv_.opts.ReadTimeout.count() == 0) Arm(srv_.opts.BodyStallTimeout);
    bhttp::async_read_some(stream_, buffer_, *parser_,
                           [self = this->shared_from_this()](beast::error_code ec, size_t) {
                             if (ec) return self->OnReadError(ec);
                             if (!self->parser_->is_done()) return self->ReadBody();
                             self->OnRequest();
                           });
  }

  // Gives the body's share of the in-memory allowance back.
  void ReleaseBody() {
    srv_.ReleaseBodyMemory(bodyHeld_);
    bodyHeld_ = 0;
  }

  void OnReadError(beast::error_code ec) {
    if (ec == bhttp::error::header_limit) {
      return AnswerAndClose(431, "431 Request Header Fields Too Large");
    }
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

  void OnRequest() {
    Arm(srv_.opts.WriteTimeout);
    bool keepAlive = parser_->keep_alive();
    unsigned version = unsigned(parser_->Version());
    parser_.reset();
    std::unique_ptr<Request> owned = std::move(req_);
    struct Release {
      Connection* c;
      ~Release() { c->ReleaseBody(); }
    } release{this};  // the body is dropped with owned, when this returns
    Request& req = *owned;
    auto url = ParseRequestTarget(req.RequestURI);
    if (!url) return AnswerAndClose(400, "400 Bad Request: malformed request URI");
    req.URL = std::move(*url);
    req.ProtoMajor = int(version / 10);
    req.ProtoMinor = int(version % 10);
    req.Proto = version == 11 ? "HTTP/1.1" : version == 10 ? "HTTP/1.0" : "HTTP/" + std::to_string(version / 10) + "." + std::to_string(version % 10);
    req.Host.assign(req.Header.Get("Host"));
    if (req.Host.empty() && req.URL.has_authority()) req.Host.assign(req.URL.encoded_host_and_port());
    if (version >= 11 && !req.Header.Has("Host")) {
      return AnswerAndClose(400, "400 Bad Request: missing required Host header");
    }
    req.TLS = tls_;
    req.RemoteAddr = remote_;
    req.Close = !keepAlive;

    writer_.Reset(req.Method == "HEAD", version >= 11, keepAlive);
    try {
      srv_.opts.Handler->ServeHTTP(writer_, req);
    } catch (const std::exception& e) {
      srv_.Log("http: panic serving " + remote_ + ": " + e.what());
      if (!hijacked_) CloseSocket();
      return;
    } catch (...) {
      srv_.Log("http: panic serving " + remote_ + ": unknown exception");
      if (!hijacked_) CloseSocket();
      return;
    }
    if (hijacked_) return;
    owned.reset();  // the body's memory is given back before the answer can reach the peer
    ReleaseBody();
    writer_.Finish();
    if (writer_.Failed()) return CloseSocket();
    sendPos_ = 0;
    sendOff_ = 0;
    responseSent_ = 0;
    piece_.clear();
    pieceSent_ = 0;
    // A small answer goes out in this turn; a large one waits its turn in the bulk lane, so a
    // crowd of them never holds up the requests behind.
    if (QueuedBytes() > kTurnBytes) return ContinueInBulkLane();
    SendQueued();
  }

  // Sends the answer in turns of at most kTurnBytes, each one write: memory-backed pieces
  // gathered, shared content not in memory read 64 KiB at a time. The socket's own back-pressure
  // paces it; no thread waits. Past the first turn the answer continues in the server's bulk
  // lane, so a crowd of large answers never holds up accepting and new requests.
  void SendQueued() {
    bool fromPiece = false;
    if (!StartTurn(fromPiece)) return;
    stream_.async_write_some(gather_, [self = this->shared_from_this(), fromPiece](beast::error_code ec, size_t n) {
      if (ec) return self->CloseSocket();
      self->Advance(n, fromPiece);
      self->responseSent_ += n;
      if (self->responseSent_ < kTurnBytes) return self->SendQueued();
      self->ContinueInBulkLane();
    });
  }

  void ContinueInBulkLane() {
    // Only the lane touches the connection until the answer is sent or the socket is writable.
    srv_.QueueBulk([self = this->shared_from_this()] { self->BulkTurn(); });
  }

  // One turn in the bulk lane. A plain socket is written from the lane's thread without waiting,
  // so the pool sees the connection again only when its peer has to catch up; TLS records go
  // through the stream's own asynchronous write.
  void BulkTurn() {
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      SendQueued();
    } else {
      bool fromPiece = false;
      if (!StartTurn(fromPiece)) return;
      std::array<iovec, kMaxGather> iov;
      for (size_t i = 0; i < gather_.size(); ++i) {
        iov[i].iov_base = const_cast<void*>(gather_[i].data());
        iov[i].iov_len = gather_[i].size();
      }
      msghdr msg{};
      msg.msg_iov = iov.data();
      msg.msg_iovlen = gather_.size();
      ssize_t n = ::sendmsg(stream_.native_handle(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) return ContinueInBulkLane();
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        stream_.async_wait(asio::socket_base::wait_write, [self = this->shared_from_this()](beast::error_code ec) {
          if (ec) return self->CloseSocket();
          self->ContinueInBulkLane();
        });
        return;
      }
      if (n < 0) return CloseSocket();
      Advance(size_t(n), fromPiece);
      ContinueInBulkLane();
    }
  }

  void FinishAnswer() {
    writer_.Queue().clear();
    if (writer_.CloseAfter()) return LingerClose();
    ReadRequest();
  }

  enum class Turn { Ready, Done, Failed };

  // Gathers the next turn's buffers; false when there is none to write because the answer is
  // complete (the connection moves on) or its content failed (the connection is closed).
  bool StartTurn(bool& fromPiece) {
    switch (NextTurn(fromPiece)) {
      case Turn::Failed:
        CloseSocket();
        return false;
      case Turn::Done:
        FinishAnswer();
        return false;
      case Turn::Ready:
        break;
    }
    return true;
  }

  // Gathers the next turn's buffers into gather_; fromPiece tells they come from piece_.
  Turn NextTurn(bool& fromPiece) {
    auto& queue = writer_.Queue();
    gather_.clear();
    fromPiece = pieceSent_ < piece_.size();
    if (fromPiece) {
      gather_.push_back(asio::buffer(piece_.data() + pieceSent_, std::min(kTurnBytes, piece_.size() - pieceSent_)));
      return Turn::Ready;
    }
    size_t budget = kTurnBytes;
    size_t off = sendOff_;
    for (size_t i = sendPos_; i < queue.size() && budget > 0 && gather_.size() < kMaxGather; ++i, off = 0) {
      OutPiece& p = queue[i];
      std::string_view bytes = InMemory(p);
      if (bytes.data() != nullptr) {
        size_t n = std::min(bytes.size() - off, budget);
        if (n) gather_.push_back(asio::buffer(bytes.data() + off, n));
        budget -= n;
        continue;
      }
      // Content read as it goes out: a turn of its own.
      if (p.len == 0) continue;
      if (!gather_.empty()) break;
      size_t n = size_t(std::min<int64_t>(p.len, int64_t(kTurnBytes)));
      piece_.clear();
      pieceSent_ = 0;
      Error e = p.src->ReadAt(p.off, n, piece_);
      if (!e && piece_.size() != n) e = Error("short read");
      if (e) {
        // The head promised bytes that cannot be sent: only closing tells the peer.
        srv_.Log("http: reading response content for " + remote_ + ": " + e.message());
        return Turn::Failed;
      }
      p.off += int64_t(n);
      p.len -= int64_t(n);
      sendPos_ = i;
      sendOff_ = 0;
      fromPiece = true;
      gather_.push_back(asio::buffer(piece_));
      break;
    }
    return gather_.empty() ? Turn::Done : Turn::Ready;
  }

  uint64_t QueuedBytes() {
    uint64_t n = 0;
    for (const OutPiece& p : writer_.Queue()) {
      std::string_view bytes = InMemory(p);
      n += bytes.data() ? bytes.size() : uint64_t(p.len);
    }
    return n;
  }

  // The bytes of a piece held in memory; a null view for content read as it goes out.
  static std::string_view InMemory(const OutPiece& p) {
    if (p.kind == OutPiece::Kind::Owned) return p.owned.empty() ? std::string_view("", 0) : std::string_view(p.owned);
    if (p.kind == OutPiece::Kind::Ref) return p.ref.data() ? p.ref : std::string_view("", 0);
    std::string_view whole = p.src->Contiguous();
    if (whole.empty()) return {};
    return whole.substr(size_t(p.off), size_t(p.len));
  }

  // Moves the send position past n written bytes.
  void Advance(size_t n, bool fromPiece) {
    auto& queue = writer_.Queue();
    if (fromPiece) {
      pieceSent_ += n;
      if (pieceSent_ == piece_.size() && queue[sendPos_].len == 0) ++sendPos_;
      return;
    }
    while (sendPos_ < queue.size()) {
      std::string_view bytes = InMemory(queue[sendPos_]);
      if (bytes.data() == nullptr && queue[sendPos_].len != 0) return;
      size_t left = bytes.size() - sendOff_;
      if (n < left) {
        sendOff_ += n;
        return;
      }
      n -= left;
      ++sendPos_;
      sendOff_ = 0;
    }
  }

  // Answers with a fixed plain-text status and closes.
  void AnswerAndClose(int code, std::string_view text) {
    Arm(srv_.opts.WriteTimeout.count() ? srv_.opts.WriteTimeout : std::chrono::seconds(10));
    answer_ = PlainAnswer(code, text);
    asio::async_write(stream_, asio::buffer(answer_), [self = this->shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->CloseSocket();
      self->LingerClose();
    });
  }

  // Half-closes, then reads and drops what the peer still sends for a moment, so the answer is
  // not destroyed by a reset caused by unread data.
  void LingerClose() {
    beast::error_code ec;
    if constexpr (!std::is_same_v<Stream, TlsStream>) {
      Lowest(stream_).shutdown(asio::socket_base::shutdown_send, ec);
    } else {
      return CloseSocket();
    }
    Arm(std::chrono::seconds(2));
    Drain();
  }

  void Drain() {
    Lowest(stream_).async_read_some(asio::buffer(drain_), [self = this->shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->CloseSocket();
      self->Drain();
    });
  }

  // Deadlines run on the plain io_context, not the strand, so that they also cut a handler's
  // blocking write: expiry shuts the socket down, which fails whatever waits on it.
  void Arm(std::chrono::seconds d) {
    if (d.count() == 0) {
      Disarm();
      return;
    }
    if (!timer_) timer_.emplace(srv_.ioc);
    uint64_t gen;
    {
      std::lock_guard lock(fdMu_);
      gen = ++gen_;
    }
    timer_->expires_after(d);
    timer_->async_wait([self = this->shared_from_this(), gen](beast::error_code ec) {
      if (!ec) self->OnDeadline(gen);
    });
  }

  void Disarm() {
    if (!timer_) return;
    {
      std::lock_guard lock(fdMu_);
      ++gen_;
    }
    timer_->cancel();
  }

  void OnDeadline(uint64_t gen) {
    std::lock_guard lock(fdMu_);
    if (closed_ || gen != gen_) return;
    ::shutdown(Lowest(stream_).native_handle(), SHUT_RDWR);
  }

  ServerState& srv_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::unique_ptr<Request> req_;
  std::optional<RequestParser> parser_;
  uint64_t bodyHeld_ = 0;  // in-memory body bytes counted against the shared allowance
  std::vector<asio::const_buffer> gather_;
  // Where sending the queue stands: the piece, the bytes of it sent (memory-backed pieces), and
  // the bytes of piece_ sent (content read as it goes out).
  size_t sendPos_ = 0;
  size_t sendOff_ = 0;
  std::string piece_;
  size_t pieceSent_ = 0;
  uint64_t responseSent_ = 0;
  WireResponse<Stream> writer_;
  bool tls_;
  bool hijacked_ = false;
  std::string remote_;
  std::string answer_;
  std::array<char, 4096> drain_{};
  std::optional<asio::steady_timer> timer_;
  std::mutex fdMu_;
  uint64_t gen_ = 0;
  bool closed_ = false;
};

template <class Stream>
Result<Hijacked> WireResponse<Stream>::Hijack() {
  return conn_.Hijack();
}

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
  if (port.empty()) port = "0";
  beast::error_code ec;
  if (host.empty()) {
    unsigned long p = 0;
    auto [ptr, pec] = std::from_chars(port.data(), port.data() + port.size(), p);
    if (pec != std::errc() || ptr != port.data() + port.size() || p > 65535) {
      tcp::resolver r(ioc);
      auto res = r.resolve(tcp::v4(), "", port, tcp::resolver::passive, ec);
      if (ec || res.empty()) return Error("unknown port " + port);
      p = res.begin()->endpoint().port();
    }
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

}  // namespace

void ServerState::Serve(Listener&, UnixSocket sock) {
  std::make_shared<Connection<UnixSocket>>(*this, false, "@", std::move(sock))->Start();
}

void ServerState::Serve(Listener& l, TcpSocket sock) {
  beast::error_code ig;
  sock.set_option(tcp::no_delay(true), ig);
  // What the kernel holds for a peer that does not read is bounded per connection, so a crowd
  // of them cannot drive the whole host's TCP memory into pressure (dropped packets, stalls).
  if (opts.SendBufferBytes) sock.set_option(asio::socket_base::send_buffer_size(int(opts.SendBufferBytes)), ig);
  auto ep = sock.remote_endpoint(ig);
  std::string remote = ig ? std::string() : FormatEndpoint(ep);
  if (l.tls) {
    std::make_shared<Connection<TlsStream>>(*this, true, std::move(remote), std::move(sock), *l.tls)->Start();
  } else {
    std::make_shared<Connection<TcpSocket>>(*this, false, std::move(remote), std::move(sock))->Start();
  }
}

// Takes every connection already waiting (up to a full backlog), without blocking. Accepting
// one per turn of the threads would leave a new client behind every queued one, each turn as
// long as the writes of every busy connection.
template <class Acceptor, class Socket>
void ServerState::AcceptWaiting(Listener& l, Acceptor& a) {
  constexpr int kBatch = 4096;
  for (int i = 0; i < kBatch; ++i) {
    Socket sock(asio::make_strand(ioc));
    beast::error_code ec;
    a.accept(sock, ec);
    if (ec) return;  // nothing waiting; a real failure shows again in the asynchronous accept
    Serve(l, std::move(sock));
  }
}

void ServerState::Accept(Listener& l) {
  auto onError = [this, &l](beast::error_code ec) {
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) return;
    Log("http: Accept error: " + ec.message() + "; retrying in 5ms");
    if (!l.retry) l.retry.emplace(ioc);
    l.retry->expires_after(std::chrono::milliseconds(5));
    l.retry->async_wait([this, &l](beast::error_code e) {
      if (!e) Accept(l);
    });
  };
  if (l.unixAcceptor) {
    l.unixAcceptor->async_accept(asio::make_strand(ioc), [this, &l, onError](beast::error_code ec,
                                                                               UnixSocket sock) {
      if (ec) return onError(ec);
      Serve(l, std::move(sock));
      AcceptWaiting<unix_proto::acceptor, UnixSocket>(l, *l.unixAcceptor);
      Accept(l);
    });
    return;
  }
  l.tcpAcceptor->async_accept(asio::make_strand(ioc), [this, &l, onError](beast::error_code ec, TcpSocket sock) {
    if (ec) return onError(ec);
    Serve(l, std::move(sock));
    AcceptWaiting<tcp::acceptor, TcpSocket>(l, *l.tcpAcceptor);
    Accept(l);
  });
}

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() { Stop(); }

const ServerOptions& Server::Options() const { return impl_->opts; }

Result<int> Server::Listen(const ListenOptions& l) {
  auto listener = std::make_unique<ServerState::Listener>();
  std::string what = l.Net == Network::Unix ? "listen unix " : (l.Net == Network::TCP4 ? "listen tcp4 " : "listen tcp ");
  what += l.Address + ": ";
  beast::error_code ec;
  int port = 0;
  if (!l.CertFile.empty() || !l.KeyFile.empty()) {
    auto tls = MakeTLS(l);
    if (!tls) return tls.error();
    listener->tls = *tls;
  }
  if (l.Net == Network::Unix) {
    if (l.RemoveStaleSocket) {
      std::error_code fec;
      std::filesystem::remove(l.Address, fec);
    }
    auto& a = listener->unixAcceptor.emplace(impl_->ioc);
    a.open(unix_proto(), ec);
    if (!ec) a.bind(unix_proto::endpoint(l.Address), ec);
    if (ec) return Error(what + "bind: " + LowerFirst(ec.message()));
    a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error(what + "listen: " + LowerFirst(ec.message()));
    a.non_blocking(true, ec);  // waiting connections are taken in batches
  } else {
    auto ep = ResolveTCP(impl_->ioc, l.Address, l.Net == Network::TCP4);
    if (!ep) return Error(what + ep.error().message());
    auto& a = listener->tcpAcceptor.emplace(impl_->ioc);
    tcp::endpoint endpoint = *ep;
    a.open(endpoint.protocol(), ec);
    if (ec && endpoint.address().is_v6() && endpoint.address().is_unspecified()) {
      // No IPv6 on this host: every interface means every IPv4 interface.
      endpoint = tcp::endpoint(asio::ip::address_v4::any(), endpoint.port());
      ec = {};
      a.open(endpoint.protocol(), ec);
    }
    if (ec) return Error(what + "socket: " + LowerFirst(ec.message()));
    a.set_option(asio::socket_base::reuse_address(true), ec);
    if (endpoint.address().is_v6()) a.set_option(asio::ip::v6_only(false), ec);
    a.bind(endpoint, ec);
    if (ec) return Error(what + "bind: " + LowerFirst(ec.message()));
    a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error(what + "listen: " + LowerFirst(ec.message()));
    a.non_blocking(true, ec);  // waiting connections are taken in batches
    port = a.local_endpoint().port();
  }
  std::lock_guard lock(impl_->mu);
  if (impl_->stopped) return Error(what + "server stopped");
  impl_->listeners.push_back(std::move(listener));
  if (impl_->started) {
    ServerState::Listener* raw = impl_->listeners.back().get();
    asio::post(impl_->ioc, [impl = impl_.get(), raw] { impl->Accept(*raw); });
  }
  return port;
}

void Server::Start() {
  std::lock_guard lock(impl_->mu);
  if (impl_->started || impl_->stopped) return;
  impl_->started = true;
  impl_->work.emplace(impl_->ioc.get_executor());
  for (auto& l : impl_->listeners) {
    ServerState::Listener* raw = l.get();
    asio::post(impl_->ioc, [impl = impl_.get(), raw] { impl->Accept(*raw); });
  }
  size_t bulkThreads = std::max<size_t>(1, std::thread::hardware_concurrency() / 2);
  for (size_t i = 0; i < bulkThreads; ++i) {
    impl_->bulkThreads.emplace_back([impl = impl_.get()] { impl->RunBulkLane(); });
  }
  for (size_t i = 0; i < impl_->opts.Threads; ++i) {
    impl_->threads.emplace_back([impl = impl_.get()] {
      for (;;) {
        try {
          impl->ioc.run();
          return;
        } catch (const std::exception& e) {
          impl->Log(std::string("http: internal error: ") + e.what());
        }
      }
    });
  }
}

void Server::Wait() {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [&] { return impl_->stopped; });
}

void Server::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
    threads.swap(impl_->threads);
  }
  impl_->work.reset();
  impl_->ioc.stop();
  for (auto& t : threads) {
    if (t.get_id() != std::this_thread::get_id()) {
      t.join();
    } else {
      t.detach();
    }
  }
  // No thread runs the io_context any more, so the acceptors and the connections waiting in the
  // bulk lane can be closed from here.
  impl_->StopBulkLane();
  for (auto& l : impl_->listeners) {
    beast::error_code ec;
    if (l->tcpAcceptor) l->tcpAcceptor->close(ec);
    if (l->unixAcceptor) l->unixAcceptor->close(ec);
  }
  impl_->cv.notify_all();
}

Error Server::ListenAndServe(const ListenOptions& l) {
  auto port = Listen(l);
  if (!port) return port.error();
  Start();
  Wait();
  return {};
}

}  // namespace tavro::http
