#pragma once
// Inside the HTTP server: the response writer of one connection, reused for every request on it.
// What the handler writes is gathered and sent once it returns; only Flush and bodies beyond the
// staging limit write while the handler runs, and those writes suspend the handler's coroutine,
// never its loop.
#include <array>
#include <boost/asio/buffer.hpp>
#include <charconv>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "tavro/http/header.h"
#include "tavro/http/http_time.h"
#include "tavro/http/response_base.h"
#include "tavro/http/server/answer_queue.h"
#include "tavro/http/status.h"

namespace tavro::http::server {

// Appends v in decimal (base 10) or hex.
void AppendNumber(std::string& out, uint64_t v, int base = 10);
// Control bytes shown as "?" so that a log line stays one line.
std::string SafeForLog(std::string_view s);

// The parts of a connection its writer uses.
class WireConnection {
 public:
  // Writes all of bufs now (the coroutine waits); false when the peer is gone.
  virtual bool WriteNow(std::span<const boost::asio::const_buffer> bufs) = 0;
  virtual Result<Hijacked> Hijack() = 0;

 protected:
  ~WireConnection() = default;
};

class WireResponse : public ResponseBase {
 public:
  explicit WireResponse(WireConnection& c) : conn_(c) {}

  void Reset(bool isHead, bool http11, bool keepAlive);
  Result<Hijacked> Hijack() override { return conn_.Hijack(); }
  Error WriteContent(std::shared_ptr<const ContentSource> content, int64_t off, int64_t len) override;

  bool CloseAfter() const { return closeAfter_; }
  bool Failed() const { return failed_; }
  // What is still to send once the handler has returned (valid after Finish).
  AnswerQueue& Queue() { return queue_; }
  // Once the answer has gone out: forgets it, and gives back buffers larger than a small answer
  // needs, so that a keep-alive connection waiting for its next request holds no page.
  void Sent();

 protected:
  void Emit(bool final) override;

 private:
  static constexpr size_t kMaxStaged = 1 << 20;

  // head_ becomes what goes before pending_: the answer's head the first time, then the chunk
  // size when the body is chunked.
  void HeadOfPiece(bool final);
  // Decides the framing and serializes the head into head_, the first time only.
  void StartHead(bool final);
  // Moves the head (first time) and the buffered body into the queue.
  void Stage();
  void PushOwned(std::string bytes) {
    stagedBytes_ += bytes.size();
    queue_.PushOwned(std::move(bytes));
  }
  // Writes the queue while the handler runs.
  bool WriteQueueNow();
  void SerializeHead();

  WireConnection& conn_;
  std::string head_;
  std::string_view tail_;
  AnswerQueue queue_;
  size_t stagedBytes_ = 0;
  bool http11_ = true;
  bool keepAlive_ = true;
  bool chunked_ = false;
  bool closeAfter_ = false;
};

}  // namespace tavro::http::server
