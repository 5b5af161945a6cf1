#pragma once
// Inside tavro only: one FastCGI connection from the web server, served as a coroutine on an
// event loop. It reads the request's records, runs the handler in the same coroutine and writes
// the answer's records; every wait for the socket suspends the coroutine, so a slow peer or a
// handler waiting on its database holds no thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "tavro/http/fcgi.h"
#include "tavro/loop/loop.h"
#include "tavro/loop/wait.h"

namespace tavro::http::fcgi {

class Connection;

// What the connections of one server share with it: its options and the connections in service.
struct Served {
  explicit Served(const FcgiOptions& o) : opts(o) {}
  const FcgiOptions& opts;
  std::mutex mu;
  std::condition_variable changed;
  std::unordered_map<int, Connection*> active;  // by descriptor
  bool stopping = false;
};

class Connection final : public loop::Task {
 public:
  // Takes fd (non-blocking, already counted in served.active).
  Connection(Served& served, int fd) : served_(served), fd_(fd) {}
  // Serves the connection to its end, then closes it, leaves `active` and deletes itself.
  void Run() override;
  // Whether it waits for the first record of a request (a stop may cut it there).
  bool Idle() const { return idle_.load(std::memory_order_relaxed); }

 private:
  struct Record {
    uint8_t type = 0;
    uint16_t id = 0;
    std::string content;
  };
  void Serve();
  // Reads the next record; false at the end of the stream, on a read error or a time-out.
  bool ReadRecord(Record& r);
  // Buffers at least n bytes; false as ReadRecord.
  bool Fill(size_t n);
  // Writes everything; false when the peer is gone or took nothing for the write time-out.
  bool WriteAll(std::string_view data);
  // Runs the handler for one request and writes its answer; false when the connection must end.
  bool Answer(uint16_t id, const std::string& params, std::string& body, int refused);

  Served& served_;
  int fd_;
  loop::FdWatch watch_;
  std::string in_;     // bytes read and not yet taken
  size_t taken_ = 0;   // of in_
  std::atomic<bool> idle_{true};
};

}  // namespace tavro::http::fcgi
