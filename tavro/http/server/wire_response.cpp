// The answer's head and framing, and the writes a handler makes before it returns.
#include "tavro/http/server/wire_response.h"

namespace tavro::http::server {

namespace asio = boost::asio;

// A uint64_t needs at most 20 decimal or 16 hex digits, so the 24-byte buffer always holds the
// result. to_chars writes lowercase hex digits.
void AppendNumber(std::string& out, uint64_t v, int base) {
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, base);
  out.append(buf, p);
}

std::string SafeForLog(std::string_view s) {
  std::string out;
  // Only the first 100 bytes are kept. Bytes below 0x20 and DEL become '?', while bytes from 0x80
  // up pass through unchanged.
  for (char c : s.substr(0, 100)) out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
  return out;
}

namespace {
// Header values never carry line breaks onto the wire.
void AppendFieldValue(std::string& out, std::string_view v) {
  // Only the bytes just appended are scanned, so what out held before is left as it was.
  size_t from = out.size();
  out.append(v);
  for (size_t i = from; i < out.size(); ++i)
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
}
}  // namespace

void WireResponse::Reset(bool isHead, bool http11, bool keepAlive) {
  ResetBase(isHead);
  http11_ = http11;
  keepAlive_ = keepAlive;
  chunked_ = false;
  closeAfter_ = false;
  head_.clear();
  tail_ = {};
  queue_.Clear();
  stagedBytes_ = 0;
}

// swap with an empty string gives the memory back; clear alone would keep the capacity. Buffers up
// to kKeptBytes are kept for reuse on the next request.
void WireResponse::Sent() {
  constexpr size_t kKeptBytes = 4096;
  queue_.Clear();
  if (pending_.capacity() > kKeptBytes) std::string().swap(pending_);
  pending_.clear();
  if (head_.capacity() > kKeptBytes) std::string().swap(head_);
}

Error WireResponse::WriteContent(std::shared_ptr<const ContentSource> content, int64_t off, int64_t len) {
  // Pieces below 16 KiB, HEAD answers, statuses without a body, and bodies whose type must still
  // be sniffed from their bytes all go through the base writer, which copies them.
  constexpr int64_t kShareFrom = 16 * 1024;  // smaller pieces are cheaper copied
  if (!wroteHeader_) WriteHeader(200);
  if (failed_) return Error("http: connection has been closed");
  if (finished_) return Error("http: response already finished");
  bool mustSniff = !headSent_ && !header_.Has("Content-Type");
  if (len < kShareFrom || isHead_ || !BodyAllowedForStatus(status_) || mustSniff) {
    return ResponseWriter::WriteContent(std::move(content), off, len);
  }
  bodyBytes_ += uint64_t(len);
  // Staging first moves the head and any buffered body into the queue ahead of this content, so
  // bytes keep their order.
  Stage();
  // Chunked bodies frame the shared piece with its size in hex and a CRLF; 20000 bytes give
  // "4e20\r\n". Shared content does not add to stagedBytes_, because only PushOwned counts bytes.
  if (chunked_) {
    std::string size;
    AppendNumber(size, uint64_t(len), 16);
    size += "\r\n";
    PushOwned(std::move(size));
  }
  queue_.PushSource(std::move(content), off, len);
  if (chunked_) queue_.PushRef("\r\n");
  return {};
}

void WireResponse::Emit(bool final) {
  // The queue holds references to head_, pending_ and tail_, so none of them may change until the
  // connection has sent the queue and called Sent.
  if (final) {
    HeadOfPiece(true);
    // In a chunked body, a last chunk of data still needs its CRLF before the terminating
    // zero-size chunk; with no data left, only the terminator goes out.
    tail_ = chunked_ ? (pending_.empty() ? std::string_view("0\r\n\r\n") : std::string_view("\r\n0\r\n\r\n"))
                     : std::string_view();
    queue_.PushRef(head_);
    queue_.PushRef(pending_);
    queue_.PushRef(tail_);
    return;  // the connection sends the queue once the handler has returned
  }
  if (!queue_.Pieces().empty()) {
    // Earlier content waits in the queue: keep the order, and write only when too much piled up.
    Stage();
    // Queued pieces are written only once stagedBytes_ reaches kMaxStaged (1 MiB); until then they
    // stay queued.
    if (stagedBytes_ >= kMaxStaged && !WriteQueueNow()) failed_ = true;
    return;
  }
  // With nothing queued, the head, the buffered body and its chunk CRLF are written at once in a
  // single gathered write.
  HeadOfPiece(false);
  std::string_view sep = chunked_ && !pending_.empty() ? "\r\n" : "";
  std::array<asio::const_buffer, 3> bufs{asio::buffer(head_), asio::buffer(pending_), asio::buffer(sep)};
  if (!conn_.WriteNow(bufs)) failed_ = true;
  pending_.clear();
  head_.clear();
}

void WireResponse::HeadOfPiece(bool final) {
  head_.clear();
  StartHead(final);
  // A HEAD answer keeps its head but drops any body bytes.
  if (isHead_) pending_.clear();
  if (chunked_ && !pending_.empty()) {
    // In a chunked body, each non-empty piece is preceded by its size in hex; 10 bytes give
    // "a\r\n".
    AppendNumber(head_, pending_.size(), 16);
    head_ += "\r\n";
  }
}

void WireResponse::StartHead(bool final) {
  if (headSent_) return;
  PrepareHead(final);
  bool bodyAllowed = BodyAllowedForStatus(status_);
  // A head sent before the handler has finished, with no Content-Length, cannot know the body
  // length. HTTP/1.1 switches to chunked; HTTP/1.0 has to close the connection after the body.
  if (!final && bodyAllowed && !isHead_ && !header_.Has("Content-Length")) {
    if (http11_) {
      chunked_ = true;
      header_.Set("Transfer-Encoding", "chunked");
    } else {
      closeAfter_ = true;  // an HTTP/1.0 body of open length ends with the connection
    }
  }
  // A "Connection: close" set by the handler is honoured whatever its case.
  if (!keepAlive_ || EqualFold(header_.Get("Connection"), "close")) closeAfter_ = true;
  if (closeAfter_) {
    header_.Set("Connection", "close");
  } else if (!http11_) {
    header_.Set("Connection", "keep-alive");
  }
  SerializeHead();
  headSent_ = true;
}

void WireResponse::Stage() {
  HeadOfPiece(false);
  if (!head_.empty()) PushOwned(std::exchange(head_, {}));
  if (!pending_.empty()) {
    PushOwned(std::exchange(pending_, {}));
    if (chunked_) queue_.PushRef("\r\n");
  }
}

// Owned and referenced pieces are written directly. A source with a contiguous view is written in
// one go; any other source is read into buf 64 KiB at a time, so 150000 bytes go out as 65536,
// 65536 and 18928.
bool WireResponse::WriteQueueNow() {
  std::string buf;
  for (auto& p : queue_.Pieces()) {
    bool ok = true;
    if (p.kind == OutPiece::Kind::Owned) {
      asio::const_buffer b = asio::buffer(p.owned);
      ok = conn_.WriteNow({&b, 1});
    } else if (p.kind == OutPiece::Kind::Ref) {
      asio::const_buffer b = asio::buffer(p.ref);
      ok = conn_.WriteNow({&b, 1});
    } else if (std::string_view whole = p.src->Contiguous(); !whole.empty()) {
      asio::const_buffer b = asio::buffer(whole.substr(size_t(p.off), size_t(p.len)));
      ok = conn_.WriteNow({&b, 1});
    } else {
      for (int64_t off = p.off, left = p.len; ok && left > 0;) {
        size_t n = size_t(std::min<int64_t>(left, 64 * 1024));
        buf.clear();
        asio::const_buffer b;
        // A failed read ends the write just as a refused write does.
        ok = !p.src->ReadAt(off, n, buf) && (b = asio::buffer(buf), conn_.WriteNow({&b, 1}));
        off += int64_t(n);
        left -= int64_t(n);
      }
    }
    // On failure the queue is left as it is and the caller marks the response failed.
    if (!ok) return false;
  }
  queue_.Clear();
  stagedBytes_ = 0;
  return true;
}

void WireResponse::SerializeHead() {
  head_ += http11_ ? "HTTP/1.1 " : "HTTP/1.0 ";
  AppendNumber(head_, uint64_t(status_));
  head_.push_back(' ');
  std::string_view text = StatusText(status_);
  // A code with no reason phrase still gets a non-empty one: 599 gives "HTTP/1.1 599 status code
  // 599".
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
  // A Date field is added only when the handler did not set one.
  if (!header_.Has("Date")) {
    head_ += "Date: ";
    head_ += CurrentHTTPDate();
    head_ += "\r\n";
  }
  head_ += "\r\n";
}

}  // namespace tavro::http::server
