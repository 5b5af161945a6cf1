#pragma once
// The response writer every handler of the framework writes to: it forwards to the server's
// writer, remembers whether anything was produced, and lets only the first status through.
#include <string_view>

#include "tavro/http/response_writer.h"

namespace tavro::context {

class Response : public http::ResponseWriter {
 public:
  // The server's writer of the current request.
  http::ResponseWriter* Writer = nullptr;
  // True once a status or a body byte went out through this wrapper (or Body began).
  bool Started = false;
  // The status sent; 0 until one is sent.
  int Status = 0;

  // Points the wrapper at the writer of a new request and forgets the previous one.
  void reset(http::ResponseWriter& w) {
    Writer = &w;
    Started = false;
    Status = 0;
  }

  http::Header& Header() override { return Writer->Header(); }
  // Sets Started and forwards.
  Error Write(std::string_view data) override;
  Error WriteOwned(std::string&& data) override;
  // Ignored once a status was sent; otherwise records and forwards it.
  void WriteHeader(int code) override;
  void Flush() override { Writer->Flush(); }
  Result<http::Hijacked> Hijack() override { return Writer->Hijack(); }
};

}  // namespace tavro::context
