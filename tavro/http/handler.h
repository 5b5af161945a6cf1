#pragma once
// The request handler interface the listeners call, one call per request.
#include <functional>
#include <memory>
#include <utility>

#include "tavro/http/request.h"
#include "tavro/http/response_writer.h"

namespace tavro::http {

class Handler {
 public:
  virtual ~Handler() = default;
  // Answers one request; runs as a coroutine on a server's event loop. Waits through tavro/loop
  // (MySQL, sleeps, blocking work) suspend it; any other blocking call holds the loop.
  virtual void ServeHTTP(ResponseWriter& w, Request& r) = 0;
};

using HandlerFunc = std::function<void(ResponseWriter&, Request&)>;

// Adapts a function to the Handler interface.
class FuncHandler : public Handler {
 public:
  explicit FuncHandler(HandlerFunc f) : f_(std::move(f)) {}
  void ServeHTTP(ResponseWriter& w, Request& r) override { f_(w, r); }

 private:
  HandlerFunc f_;
};

inline std::shared_ptr<Handler> MakeHandler(HandlerFunc f) {
  return std::make_shared<FuncHandler>(std::move(f));
}

}  // namespace tavro::http
