#pragma once
// Inside the HTTP server (it includes Boost.Asio): what the listeners and the connections of one
// Server share. The loops themselves may be shared with other servers of the process; each
// server keeps, per loop, the connections it runs there, touched only by that loop's thread.
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tavro/http/server.h"
#include "tavro/http/server/bulk_lane.h"
#include "tavro/loop/loop.h"

namespace tavro::http::server {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using unix_proto = asio::local::stream_protocol;
using TcpSocket = asio::basic_stream_socket<tcp, asio::io_context::executor_type>;
using UnixSocket = asio::basic_stream_socket<unix_proto, asio::io_context::executor_type>;
using TlsStream = ssl::stream<TcpSocket>;

// What Stop needs of a connection: to close it.
class Closable {
 public:
  virtual void CloseSocket() = 0;

 protected:
  ~Closable() = default;
};

struct Listener;
struct State;
struct LoopShare;

// A loop's look, while requests wait for a turn, at turns that have lasted too long (TurnLimit).
struct TurnCheck : loop::TimedWait {
  State* state = nullptr;
  LoopShare* share = nullptr;
};

// A request's handler as its loop's turns (ServerOptions::MaxHandlers) see it.
class HandlerTurn : public loop::Task {
 public:
  // Ends the request's turn, once; the loop may start another handler.
  virtual void GiveBackTurn() = 0;
  std::chrono::steady_clock::time_point turnSince{};  // when its turn began
  bool overran = false;  // its turn was taken for lasting too long, and it still runs

 protected:
  ~HandlerTurn() = default;
};

// The server's share of one loop: its connections there and their lane of large answers. Loop
// thread only.
struct LoopShare {
  loop::Loop* loop = nullptr;
  std::unique_ptr<BulkLane> lane;
  std::unordered_set<Closable*> connections;
  bool stopping = false;
  size_t handlers = 0;  // turns taken, including those passed on and not yet begun
  std::vector<HandlerTurn*> running;  // handlers in their turn
  size_t overran = 0;  // handlers still running whose turn was taken for lasting too long
  std::deque<std::shared_ptr<HandlerTurn>> waiting;  // read, waiting for a turn
  TurnCheck turnCheck;  // set while requests wait and a handler is in its turn
};

struct State {
  explicit State(ServerOptions o);

  void Log(std::string_view line) const {
    if (opts.ErrorLog) opts.ErrorLog(line);
  }

  // Takes n bytes of the shared in-memory body allowance; false when it would be exceeded.
  bool ReserveBodyMemory(uint64_t n);
  void ReleaseBodyMemory(uint64_t n) { bodyMemory.fetch_sub(n, std::memory_order_relaxed); }

  // A connection begins or ends on its loop.
  void Register(LoopShare& share, Closable* c) {
    share.connections.insert(c);
    live.fetch_add(1, std::memory_order_relaxed);
  }
  void Unregister(LoopShare& share, Closable* c);
  LoopShare& ShareOf(loop::Loop& l) { return shares[l.Index()]; }
  // On the loop: runs the request's handler now (true), or once a turn is free (MaxHandlers).
  bool StartHandler(LoopShare& share, std::shared_ptr<HandlerTurn> h);
  // On the loop, as the handler's turn begins and ends; the turn goes to the longest waiting.
  void BeginTurn(LoopShare& share, HandlerTurn* h);
  void EndTurn(LoopShare& share, HandlerTurn* h);
  // On the loop: handlers whose turn has lasted too long (TurnLimit) give it back.
  void EndLongTurns(LoopShare& share);
  // On the loop, as a handler ends: it no longer counts as overrun.
  void EndHandler(LoopShare& share, HandlerTurn* h);
  // How long a turn may last now: longer once OverrunHandlers handlers have overrun.
  std::chrono::milliseconds TurnLimit(const LoopShare& share) const {
    return share.overran < opts.OverrunHandlers ? opts.LongestTurn : std::max(opts.LongestTurn, opts.SlowLongestTurn);
  }
  // On the loop, while requests wait: looks again when the oldest running turn reaches
  // TurnLimit.
  void CheckTurnsLater(LoopShare& share);

  ServerOptions opts;
  std::shared_ptr<loop::Group> group;
  std::vector<LoopShare> shares;  // by loop index
  std::atomic<uint64_t> bodyMemory{0};

  std::list<std::unique_ptr<Listener>> listeners;
  std::mutex mu;
  std::condition_variable cv;  // stopped, or the last connection gone
  std::atomic<size_t> live{0};  // connections on every loop
  bool started = false;
  bool stopped = false;
};

}  // namespace tavro::http::server
