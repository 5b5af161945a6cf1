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
  // Starts a new deadline d from now (0: none until the next Arm) for the socket fd. A connection
  // moves its deadline on with every request, nearly always later: the timer already set then
  // stays, and when it fires at the old time it is set again to the current deadline. So a request
  // costs no timer operation, and the socket is still shut at the deadline.
  void Arm(std::chrono::seconds d, int fd) {
    if (d.count() == 0) {
      due_ = std::chrono::steady_clock::time_point::max();  // a set timer finds nothing due
      return;
    }
    fd_ = fd;
    due_ = std::chrono::steady_clock::now() + d;
    if (pending_ && setFor_ <= due_) return;
    Start(due_);
  }
  // Ends the deadline and its timer (a connection closing or handed over).
  void Disarm() {
    due_ = std::chrono::steady_clock::time_point::max();
    ++gen_;
    pending_ = false;
    if (timer_) timer_->cancel();
  }
  ~Deadline() {
    *alive_ = false;
    Disarm();
  }

 private:
  void Start(std::chrono::steady_clock::time_point at) {
    if (!timer_) timer_.emplace(io_);
    uint64_t gen = ++gen_;
    pending_ = true;
    setFor_ = at;
    timer_->expires_at(at);  // a wait already set ends as aborted, and its generation is old
    timer_->async_wait([this, gen, alive = alive_](const boost::system::error_code& ec) {
      if (ec || !*alive || gen != gen_) return;
      pending_ = false;
      if (due_ == std::chrono::steady_clock::time_point::max()) return;
      if (std::chrono::steady_clock::now() >= due_) {
        ::shutdown(fd_, SHUT_RDWR);
      } else {
        Start(due_);
      }
    });
  }

  boost::asio::io_context& io_;
  std::optional<boost::asio::steady_timer> timer_;
  uint64_t gen_ = 0;
  bool pending_ = false;  // a wait is set, for setFor_
  std::chrono::steady_clock::time_point setFor_;
  std::chrono::steady_clock::time_point due_;  // the current deadline
  int fd_ = -1;
  // The timer's handler may run after the connection is gone (it was already queued).
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavro::http::server
