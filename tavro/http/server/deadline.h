#pragma once
// Inside the HTTP server: the one deadline a connection has at a time (reading a head, a body
// piece, writing an answer, lingering). Expiry shuts the socket down, which fails whatever waits
// on it: an asynchronous read or write, or a handler's coroutine suspended in a write.
#include <sys/socket.h>

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <optional>

namespace tavro::http::server {

class Deadline {
 public:
  explicit Deadline(boost::asio::io_context& io) : io_(io) {}
  // Starts a new deadline d from now (0: none) for the socket fd.
  void Arm(std::chrono::seconds d, int fd) {
    if (d.count() == 0) return Disarm();
    if (!timer_) timer_.emplace(io_);
    uint64_t gen = ++gen_;
    timer_->expires_after(d);
    timer_->async_wait([this, gen, fd, alive = alive_](const boost::system::error_code& ec) {
      if (ec || !*alive || gen != gen_) return;
      ::shutdown(fd, SHUT_RDWR);
    });
  }
  void Disarm() {
    ++gen_;
    if (timer_) timer_->cancel();
  }
  ~Deadline() {
    *alive_ = false;
    Disarm();
  }

 private:
  boost::asio::io_context& io_;
  std::optional<boost::asio::steady_timer> timer_;
  uint64_t gen_ = 0;
  // The timer's handler may run after the connection is gone (it was already queued).
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavro::http::server
