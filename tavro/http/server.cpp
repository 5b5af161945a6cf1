// The server's public face: listening, starting, stopping. The parts of a request's life are in
// server/: listener (accept, deal out to loops), connection (read, run the handler as a
// coroutine, send), request_parser, wire_response, answer_queue (turns), deadline; the loops
// and coroutines themselves are tavro/loop.
#include "tavro/http/server.h"

#include <algorithm>
#include <thread>

#include "tavro/http/server/listener.h"
#include "tavro/http/server/state.h"

namespace tavro::http {

using server::State;

namespace server {

State::State(ServerOptions o) : opts(std::move(o)) {
  group = opts.Threads ? std::make_shared<loop::Group>(opts.Threads) : loop::Group::Shared();
  shares.resize(group->Size());
  for (size_t i = 0; i < shares.size(); ++i) {
    shares[i].loop = &group->At(i);
    shares[i].lane = std::make_unique<BulkLane>(group->At(i).Io());
    shares[i].turnCheck.state = this;
    shares[i].turnCheck.share = &shares[i];
    shares[i].turnCheck.expire = [](loop::TimedWait& w) {
      auto& check = static_cast<TurnCheck&>(w);
      if (check.share->waiting.empty()) return;
      check.state->EndLongTurns(*check.share);
      check.state->CheckTurnsLater(*check.share);
    };
  }
}

bool State::ReserveBodyMemory(uint64_t n) {
  uint64_t cur = bodyMemory.load(std::memory_order_relaxed);
  do {
    if (cur + n > opts.MaxBodyMemory) return false;
  } while (!bodyMemory.compare_exchange_weak(cur, cur + n, std::memory_order_relaxed));
  return true;
}

void State::Unregister(LoopShare& share, Closable* c) {
  share.connections.erase(c);
  if (live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    std::lock_guard lock(mu);
    cv.notify_all();
  }
}

bool State::StartHandler(LoopShare& share, std::shared_ptr<HandlerTurn> h) {
  if (opts.MaxHandlers && share.handlers >= opts.MaxHandlers) {
    share.waiting.push_back(std::move(h));
    CheckTurnsLater(share);
    return false;
  }
  ++share.handlers;
  share.loop->Spawn(*h);
  return true;
}

void State::BeginTurn(LoopShare& share, HandlerTurn* h) {
  h->turnSince = std::chrono::steady_clock::now();
  share.running.push_back(h);
  if (!share.waiting.empty()) CheckTurnsLater(share);
}

void State::EndTurn(LoopShare& share, HandlerTurn* h) {
  auto it = std::find(share.running.begin(), share.running.end(), h);
  if (it != share.running.end()) {
    *it = share.running.back();
    share.running.pop_back();
  }
  if (share.waiting.empty()) {
    --share.handlers;
    return;
  }
  // The turn passes on; the next handler starts from the loop, not inside this one's coroutine.
  asio::post(share.loop->Io(), [&share, next = std::move(share.waiting.front())] { share.loop->Spawn(*next); });
  share.waiting.pop_front();
}

void State::EndLongTurns(LoopShare& share) {
  const auto now = std::chrono::steady_clock::now();
  const std::vector<HandlerTurn*> running = share.running;  // a turn given back leaves the list
  for (HandlerTurn* h : running) {
    if (h->turnSince > now - TurnLimit(share)) continue;  // the limit grows as handlers overrun
    h->overran = true;
    ++share.overran;
    h->GiveBackTurn();
  }
}

void State::EndHandler(LoopShare& share, HandlerTurn* h) {
  if (!std::exchange(h->overran, false)) return;
  --share.overran;
  // The limit may have shrunk back: the next look comes at the time it now gives.
  if (share.turnCheck.linked) {
    share.loop->Untime(share.turnCheck);
    CheckTurnsLater(share);
  }
}

void State::CheckTurnsLater(LoopShare& share) {
  // A stopping server leaves nothing set on a loop that may outlive it.
  if (share.turnCheck.linked || share.stopping || share.waiting.empty() || share.running.empty()) return;
  auto oldest = share.running.front()->turnSince;
  for (HandlerTurn* h : share.running) oldest = std::min(oldest, h->turnSince);
  share.turnCheck.deadline = oldest + TurnLimit(share);
  share.loop->Time(share.turnCheck);
}

namespace {
// Runs fn on the loop's thread and waits for it; runs it here when this is that thread.
template <class F>
void RunOn(loop::Loop& l, F&& fn) {
  if (loop::Loop::Current() == &l) return fn();
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  asio::post(l.Io(), [&] {
    fn();
    std::lock_guard lock(mu);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done; });
}
}  // namespace

}  // namespace server

struct Server::Impl : State {
  using State::State;
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() { Stop(); }

const ServerOptions& Server::Options() const { return impl_->opts; }

Result<int> Server::Listen(const ListenOptions& l) {
  std::lock_guard lock(impl_->mu);
  if (impl_->stopped) return Error("listen: server stopped");
  auto listener = std::make_unique<server::Listener>();
  // Listeners spread over the loops, so that several of them do not accept on one thread.
  loop::Loop& owner = impl_->group->At(impl_->listeners.size() % impl_->group->Size());
  auto port = server::OpenListener(l, owner, *listener);
  if (!port) return port;
  impl_->listeners.push_back(std::move(listener));
  if (impl_->started) {
    server::Listener* raw = impl_->listeners.back().get();
    server::asio::post(owner.Io(), [impl = impl_.get(), raw] { server::Accept(*impl, *raw); });
  }
  return port;
}

void Server::Start() {
  std::lock_guard lock(impl_->mu);
  if (impl_->started || impl_->stopped) return;
  impl_->started = true;
  for (auto& l : impl_->listeners) {
    server::Listener* raw = l.get();
    server::asio::post(raw->loop->Io(), [impl = impl_.get(), raw] { server::Accept(*impl, *raw); });
  }
}

void Server::Wait() {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [&] { return impl_->stopped; });
}

void Server::Stop() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  // Listeners first, so that no connection is dealt out after its loop has been told to stop.
  for (auto& l : impl_->listeners) server::RunOn(*l->loop, [&] { server::CloseListener(*l); });
  for (auto& share : impl_->shares) {
    server::RunOn(*share.loop, [&] {
      share.stopping = true;
      share.loop->Untime(share.turnCheck);
      std::vector<server::Closable*> open(share.connections.begin(), share.connections.end());
      for (auto* c : open) c->CloseSocket();
    });
  }
  // Handlers still running finish first: their connections end with them. A stop from one of the
  // server's own handlers cannot wait for itself.
  std::unique_lock lock(impl_->mu);
  if (loop::Loop::Current() == nullptr) {
    impl_->cv.wait(lock, [&] { return impl_->live.load() == 0; });
  }
  impl_->cv.notify_all();
}

Error Server::ListenAndServe(const ListenOptions& l) {
  auto port = Listen(l);
  if (!port) return port.error();
  Start();
  Wait();
  return {};
}

}  // namespace tavro::http
