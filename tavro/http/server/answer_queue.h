#pragma once
// Inside the HTTP server: an answer waiting to go out, as pieces (bytes owned here, bytes that
// outlive the send, ranges of shared content read as they go), and where its sending stands.
// The connection sends it in turns of at most kTurnBytes, so that one large answer never holds its
// loop for long.
#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/base/error.h"
#include "tavro/http/response_writer.h"

namespace tavro::http::server {

struct OutPiece {
  enum class Kind { Owned, Ref, Source } kind = Kind::Ref;
  std::string owned;
  std::string_view ref;
  std::shared_ptr<const ContentSource> src;
  int64_t off = 0, len = 0;
};

class AnswerQueue {
 public:
  // The most one turn writes, in at most kMaxGather buffers.
  static constexpr size_t kTurnBytes = 64 * 1024;
  static constexpr size_t kMaxGather = 64;

  std::vector<OutPiece>& Pieces() { return pieces_; }
  void PushOwned(std::string bytes);
  void PushRef(std::string_view bytes);
  void PushSource(std::shared_ptr<const ContentSource> src, int64_t off, int64_t len);
  // Bytes queued and not sent yet by turns (all of them before the first turn).
  uint64_t Bytes() const;
  // Forgets everything, ready for the next answer.
  void Clear();

  enum class Turn { Ready, Done, Failed };
  // Gathers the next turn's buffers; Failed (with `why`) when shared content cannot be read.
  Turn Next(std::vector<boost::asio::const_buffer>& gather, std::string& why);
  // Moves the send position past n written bytes of the last turn.
  void Advance(size_t n);

 private:
  // The bytes of a piece held in memory; a null view for content read as it goes out.
  static std::string_view InMemory(const OutPiece& p);

  std::vector<OutPiece> pieces_;
  // Where sending stands: the piece, the bytes of it sent (memory-backed pieces), and the bytes of
  // piece_ sent (content read as it goes out).
  size_t pos_ = 0;
  size_t off_ = 0;
  std::string piece_;
  size_t pieceSent_ = 0;
  bool fromPiece_ = false;
};

}  // namespace tavro::http::server
