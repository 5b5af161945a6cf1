/*
 * Keeps idle request contexts in a mutex-guarded stack: Get reuses the most recently returned one
 * or builds a new one, and Put releases a context before storing it.
 */
#include "tavro/context/pool.h"

namespace tavro::context {

std::unique_ptr<Context> ContextPool::Get() {
  {
    std::lock_guard lock(mu_);
    if (!free_.empty()) {
      auto ctx = std::move(free_.back());
      free_.pop_back();
      return ctx;
    }
  }
  return std::make_unique<Context>();
}

void ContextPool::Put(std::unique_ptr<Context> ctx) {
  if (!ctx) return;
  // Release runs before the lock is taken, so other threads' Get and Put wait only for the push
  // itself.
  ctx->Release();
  std::lock_guard lock(mu_);
  free_.push_back(std::move(ctx));
}

std::size_t ContextPool::Idle() const {
  std::lock_guard lock(mu_);
  return free_.size();
}

}  // namespace tavro::context
