#pragma once
// The buffering, status and header rules every concrete response writer shares: first status
// wins, Content-Type sniffed from the first bytes, Content-Length when the whole body is known,
// bodies dropped for HEAD and for statuses that carry none.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tavro/http/response_writer.h"

namespace tavro::http {

class ResponseBase : public ResponseWriter {
 public:
  http::Header& Header() override { return header_; }
  void WriteHeader(int code) override;
  Error Write(std::string_view data) override;
  // Keeps data as the body buffer when nothing is buffered yet (a rendered page: no copy).
  Error WriteOwned(std::string&& data) override;
  void Flush() override;

  // The status sent or to be sent (0 before any).
  int Status() const { return status_; }
  bool WroteHeader() const { return wroteHeader_; }
  // Body bytes written by the handler so far.
  uint64_t Written() const { return bodyBytes_; }
  // Sends everything still pending; called once when the handler has returned.
  void Finish();

  // Where "superfluous WriteHeader" and similar lines go.
  std::function<void(std::string_view)> ErrorLog;

 protected:
  ResponseBase() = default;
  void ResetBase(bool isHead);
  // Fixes Content-Type, Content-Length and the body-less status rules before the first send.
  // final: the handler has returned and pending_ is the whole body.
  void PrepareHead(bool final);
  // Sends the head (first time, after PrepareHead) and pending_; clears pending_.
  virtual void Emit(bool final) = 0;

  // The checks and accounting of a body write; false when the bytes go nowhere (err tells why,
  // or is empty for HEAD and empty writes, whose bytes are dealt with by the caller).
  bool Admit(std::string_view data, Error& err);

  http::Header header_;
  std::string pending_;  // body bytes not sent yet (for HEAD: only the first bytes, for sniffing)
  int status_ = 0;
  bool wroteHeader_ = false;
  bool headSent_ = false;
  bool finished_ = false;
  bool isHead_ = false;
  bool failed_ = false;  // the peer is gone; writes are dropped
  uint64_t bodyBytes_ = 0;
  size_t flushThreshold_ = 256 * 1024;
};

}  // namespace tavro::http
