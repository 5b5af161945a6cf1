// The last step of a request's life before the wire: cutting the answer into turns.
#include "tavro/http/server/answer_queue.h"

#include <algorithm>

namespace tavro::http::server {

// An empty string is still queued; InMemory gives it a non-null empty view, so Next and Advance
// pass over it.
void AnswerQueue::PushOwned(std::string bytes) {
  OutPiece p;
  p.kind = OutPiece::Kind::Owned;
  p.owned = std::move(bytes);
  pieces_.push_back(std::move(p));
}

// Kind stays at its default, Ref; empty views are not queued.
void AnswerQueue::PushRef(std::string_view bytes) {
  if (bytes.empty()) return;
  OutPiece p;
  p.ref = bytes;
  pieces_.push_back(std::move(p));
}

void AnswerQueue::PushSource(std::shared_ptr<const ContentSource> src, int64_t off, int64_t len) {
  OutPiece p;
  p.kind = OutPiece::Kind::Source;
  p.src = std::move(src);
  p.off = off;
  p.len = len;
  pieces_.push_back(std::move(p));
}

void AnswerQueue::Clear() {
  pieces_.clear();
  pos_ = 0;
  off_ = 0;
  piece_.clear();
  // The buffer is kept for the next answer unless it grew past one turn.
  if (piece_.capacity() > kTurnBytes) std::string().swap(piece_);
  pieceSent_ = 0;
  fromPiece_ = false;
}

uint64_t AnswerQueue::Bytes() const {
  uint64_t n = 0;
  for (size_t i = pos_; i < pieces_.size(); ++i) {
    std::string_view bytes = InMemory(pieces_[i]);
    // A source piece counts by its remaining len, which already excludes bytes read into piece_;
    // those count through piece_.size() - pieceSent_. For example, with len 100000, one 65536-byte
    // read and 1000 bytes sent, this gives 34464 + 64536 = 99000.
    n += bytes.data() ? bytes.size() : uint64_t(pieces_[i].len);
  }
  return n - off_ + (piece_.size() - pieceSent_);
}

std::string_view AnswerQueue::InMemory(const OutPiece& p) {
  // Empty owned or ref bytes get a non-null empty view, so they count as in-memory rather than as
  // content to read.
  if (p.kind == OutPiece::Kind::Owned) return p.owned.empty() ? std::string_view("", 0) : std::string_view(p.owned);
  if (p.kind == OutPiece::Kind::Ref) return p.ref.data() ? p.ref : std::string_view("", 0);
  std::string_view whole = p.src->Contiguous();
  // An empty contiguous view marks a source read as it goes out.
  if (whole.empty()) return {};
  return whole.substr(size_t(p.off), size_t(p.len));
}

AnswerQueue::Turn AnswerQueue::Next(std::vector<boost::asio::const_buffer>& gather, std::string& why) {
  gather.clear();
  // The rest of a piece already read goes out before anything else.
  fromPiece_ = pieceSent_ < piece_.size();
  if (fromPiece_) {
    gather.push_back(boost::asio::buffer(piece_.data() + pieceSent_, std::min(kTurnBytes, piece_.size() - pieceSent_)));
    return Turn::Ready;
  }
  size_t budget = kTurnBytes;
  size_t off = off_;
  // off_ applies only to the first piece looked at; off is reset after each.
  for (size_t i = pos_; i < pieces_.size() && budget > 0 && gather.size() < kMaxGather; ++i, off = 0) {
    OutPiece& p = pieces_[i];
    std::string_view bytes = InMemory(p);
    if (bytes.data() != nullptr) {
      size_t n = std::min(bytes.size() - off, budget);
      if (n) gather.push_back(boost::asio::buffer(bytes.data() + off, n));
      budget -= n;
      continue;
    }
    // Content read as it goes out: a turn of its own.
    if (p.len == 0) continue;
    // Memory bytes gathered so far go out first, and the source starts the next turn.
    if (!gather.empty()) break;
    size_t n = size_t(std::min<int64_t>(p.len, int64_t(kTurnBytes)));
    piece_.clear();
    pieceSent_ = 0;
    Error e = p.src->ReadAt(p.off, n, piece_);
    // The head already promised these bytes, so a short read fails the answer.
    if (!e && piece_.size() != n) e = Error("short read");
    if (e) {
      why = e.message();
      return Turn::Failed;
    }
    p.off += int64_t(n);
    p.len -= int64_t(n);
    // Pieces between pos_ and i had no bytes left, so skipping them loses nothing.
    pos_ = i;
    off_ = 0;
    fromPiece_ = true;
    gather.push_back(boost::asio::buffer(piece_));
    break;
  }
  return gather.empty() ? Turn::Done : Turn::Ready;
}

void AnswerQueue::Advance(size_t n) {
  if (fromPiece_) {
    pieceSent_ += n;
    // The source piece is passed only once its last read is fully sent; otherwise the next turn
    // reads on from p.off.
    if (pieceSent_ == piece_.size() && pieces_[pos_].len == 0) ++pos_;
    return;
  }
  while (pos_ < pieces_.size()) {
    std::string_view bytes = InMemory(pieces_[pos_]);
    // For pieces 10 and 20 bytes long, Advance(15) leaves pos_ 1 and off_ 5.
    if (bytes.data() == nullptr && pieces_[pos_].len != 0) return;
    size_t left = bytes.size() - off_;
    if (n < left) {
      off_ += n;
      return;
    }
    n -= left;
    ++pos_;
    off_ = 0;
  }
}

}  // namespace tavro::http::server
