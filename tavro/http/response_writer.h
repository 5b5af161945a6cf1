#pragma once
// What a handler writes its answer to, and what it may take the connection over with.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tavro/base/error.h"
#include "tavro/http/header.h"

namespace tavro::http {

// A connection taken over by a handler through Hijack; the server no longer touches it.
class Conn {
 public:
  virtual ~Conn() = default;
  // Reads up to n bytes; 0 at end of stream.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  // Writes all of data.
  virtual Error Write(std::string_view data) = 0;
  virtual void Close() = 0;
  virtual std::string RemoteAddr() const = 0;
};

struct Hijacked {
  std::unique_ptr<http::Conn> Conn;
  std::string Buffered;  // bytes already read from the peer but not consumed by the request
};

// Random-access content of known size, shared so that a server may send it after the handler
// has returned.
class ContentSource {
 public:
  virtual ~ContentSource() = default;
  virtual int64_t Size() const = 0;
  // Appends n bytes starting at off to out.
  virtual Error ReadAt(int64_t off, size_t n, std::string& out) const = 0;
  // The whole content when it sits in memory for as long as the source lives, else empty.
  virtual std::string_view Contiguous() const { return {}; }
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // The response headers; changes after the first byte went out have no effect.
  virtual http::Header& Header() = 0;
  // Sets the status; only the first call counts (later calls are logged and ignored).
  virtual void WriteHeader(int code) = 0;
  // Appends body bytes (status 200 when none was set). An error once the peer is gone.
  virtual Error Write(std::string_view data) = 0;
  // Write that hands the bytes over: a writer that buffers the body may keep them as they are
  // instead of copying them (the default copies).
  virtual Error WriteOwned(std::string&& data) { return Write(data); }
  // Appends [off, off+len) of content as body bytes. Writers that can send it later without
  // copying (and without holding a thread while a slow peer reads) keep the source alive; the
  // default copies it through Write in pieces.
  virtual Error WriteContent(std::shared_ptr<const ContentSource> content, int64_t off, int64_t len);
  // Sends what is buffered now (headers, then the body so far, chunked when its length is open).
  virtual void Flush() = 0;
  // Hands the raw connection to the caller; "webserver doesn't support hijacking" where it
  // cannot be done.
  virtual Result<Hijacked> Hijack() { return Error("webserver doesn't support hijacking"); }
};

}  // namespace tavro::http
