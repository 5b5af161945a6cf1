/*
 * Implements the write path shared by response writers. WriteHeader fixes the status once, and
 * Admit vets and counts each body write. Write and WriteOwned buffer bytes in pending_ and call
 * the subclass's Emit once pending_ reaches flushThreshold_; Flush and Finish force an Emit. Emit
 * calls PrepareHead before the head goes out, which derives Content-Type and Content-Length from
 * the buffered state.
 */
#include "tavro/http/response_base.h"

#include <algorithm>
#include <string>

#include "tavro/http/sniff.h"
#include "tavro/http/status.h"

namespace tavro::http {

// Copies in 64 KiB pieces through one reused buffer and stops at the first read or write error.
Error ResponseWriter::WriteContent(std::shared_ptr<const ContentSource> content, int64_t off, int64_t len) {
  constexpr int64_t kPiece = 64 * 1024;
  std::string buf;
  while (len > 0) {
    buf.clear();
    size_t n = size_t(std::min(len, kPiece));
    if (Error e = content->ReadAt(off, n, buf)) return e;
    if (Error e = Write(buf)) return e;
    off += int64_t(n);
    len -= int64_t(n);
  }
  return {};
}

void ResponseBase::ResetBase(bool isHead) {
  header_.Clear();
  pending_.clear();
  status_ = 0;
  wroteHeader_ = headSent_ = finished_ = failed_ = false;
  isHead_ = isHead;
  bodyBytes_ = 0;
}

void ResponseBase::WriteHeader(int code) {
  if (wroteHeader_) {
    if (ErrorLog) ErrorLog("http: superfluous response.WriteHeader call");
    return;
  }
  // An out-of-range code becomes 500 and still counts as the one status set.
  if (code < 100 || code > 999) {
    if (ErrorLog) ErrorLog("http: invalid WriteHeader code " + std::to_string(code));
    code = 500;
  }
  wroteHeader_ = true;
  status_ = code;
}

bool ResponseBase::Admit(std::string_view data, Error& err) {
  if (!wroteHeader_) WriteHeader(200);
  if (failed_) {
    err = Error("http: connection has been closed");
    return false;
  }
  if (finished_) {
    err = Error("http: response already finished");
    return false;
  }
  // Empty writes succeed without effect, after the implicit 200 has been set.
  if (data.empty()) return false;
  if (!BodyAllowedForStatus(status_)) {
    err = Error("http: request method or response status code does not allow body");
    return false;
  }
  bodyBytes_ += data.size();
  if (isHead_) {
    // Nothing goes out for HEAD; keep the first bytes so the type can still be sniffed.
    if (pending_.size() < 512) pending_.append(data.substr(0, 512 - pending_.size()));
    return false;
  }
  return true;
}

Error ResponseBase::Write(std::string_view data) {
  Error err;
  if (!Admit(data, err)) return err;
  pending_.append(data);
  if (pending_.size() >= flushThreshold_) Emit(false);
  // Emit may set failed_ when the peer is gone.
  return failed_ ? Error("http: connection has been closed") : Error();
}

Error ResponseBase::WriteOwned(std::string&& data) {
  Error err;
  if (!Admit(data, err)) return err;
  if (pending_.empty()) {
    pending_ = std::move(data);
  } else {
    pending_.append(data);
  }
  if (pending_.size() >= flushThreshold_) Emit(false);
  return failed_ ? Error("http: connection has been closed") : Error();
}

void ResponseBase::Flush() {
  if (!wroteHeader_) WriteHeader(200);
  if (failed_ || finished_) return;
  Emit(false);
}

// Runs once; finished_ is set even when the connection failed, so later writes are refused.
void ResponseBase::Finish() {
  if (finished_) return;
  if (!wroteHeader_) WriteHeader(200);
  if (!failed_) Emit(true);
  finished_ = true;
}

void ResponseBase::PrepareHead(bool final) {
  bool hasTE = header_.Has("Transfer-Encoding");
  if (BodyAllowedForStatus(status_)) {
    if (!header_.Has("Content-Type") && !hasTE && header_.Get("Content-Encoding").empty() &&
        !pending_.empty()) {
      header_.Set("Content-Type", DetectContentType(pending_));
    }
    // With final set, pending_ is the whole body, so bodyBytes_ is its length. A HEAD response
    // that wrote nothing gets no Content-Length.
    if (final && !hasTE && !header_.Has("Content-Length") && (!isHead_ || bodyBytes_ > 0)) {
      header_.Set("Content-Length", std::to_string(bodyBytes_));
    }
  } else {
    // Statuses that carry no body lose any length or transfer-encoding header; a 304 also loses
    // its Content-Type.
    header_.Del("Content-Length");
    header_.Del("Transfer-Encoding");
    if (status_ == 304) header_.Del("Content-Type");
  }
}

}  // namespace tavro::http
