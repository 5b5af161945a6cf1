#pragma once
// A response writer that keeps the answer in memory: drives handlers in-process (tests, tools).
#include <string>

#include "tavro/http/response_base.h"

namespace tavro::http {

class ResponseRecorder : public ResponseBase {
 public:
  // isHead: behave as for a HEAD request (no body kept).
  explicit ResponseRecorder(bool isHead = false) { ResetBase(isHead); }

  // The status sent, 200 when the handler set none.
  int Code() const { return status_ == 0 ? 200 : status_; }
  // The headers as they were when the head was sent (after Finish or the first Flush); before
  // that, the live header map.
  const http::Header& SentHeader() const { return headSent_ ? sent_ : header_; }
  bool Flushed() const { return flushed_; }
  // The body bytes sent.
  std::string Body;

 protected:
  void Emit(bool final) override {
    if (!headSent_) {
      PrepareHead(final);
      sent_ = header_;
      headSent_ = true;
    }
    if (!final) flushed_ = true;
    if (!isHead_) Body += pending_;
    pending_.clear();
  }

 private:
  http::Header sent_;
  bool flushed_ = false;
};

}  // namespace tavro::http
