#pragma once
// Inside the HTTP server: the lane of large answers on one loop. After its first 64 KiB turn, an
// answer's further turns queue here, and the lane gives the loop one of them at a time, behind
// everything else already waiting in the loop's queue. However many large answers there are,
// accepting, reading requests, handlers and small answers wait for at most one turn of theirs.
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <deque>
#include <memory>

namespace tavro::http::server {

// A connection with a large answer under way.
class BulkSender {
 public:
  virtual void BulkTurn() = 0;

 protected:
  ~BulkSender() = default;
};

class BulkLane {
 public:
  explicit BulkLane(boost::asio::io_context& io) : io_(io) {}
  // Queues the sender's next turn (on the lane's loop).
  void Queue(std::shared_ptr<BulkSender> s) {
    turns_.push_back(std::move(s));
    Schedule();
  }

 private:
  void Schedule() {
    if (scheduled_ || turns_.empty()) return;
    scheduled_ = true;
    boost::asio::post(io_, [this] {
      scheduled_ = false;
      std::shared_ptr<BulkSender> next = std::move(turns_.front());
      turns_.pop_front();
      Schedule();  // the next turn goes behind whatever else the loop has queued meanwhile
      next->BulkTurn();
    });
  }

  boost::asio::io_context& io_;
  std::deque<std::shared_ptr<BulkSender>> turns_;
  bool scheduled_ = false;
};

}  // namespace tavro::http::server
