#pragma once
// The pool of request contexts: a request takes one, uses it alone, and gives it back.
#include <memory>
#include <mutex>
#include <vector>

#include "tavro/context/context.h"

namespace tavro::context {

class ContextPool {
 public:
  // A resting context, or a new one when none rests. Reset it before use.
  std::unique_ptr<Context> Get();
  // Takes a context back; it forgets its request first. Null is ignored.
  void Put(std::unique_ptr<Context> ctx);
  // Number of resting contexts.
  std::size_t Idle() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Context>> free_;
};

// Gives a pooled context back when the scope ends.
class PooledContext {
 public:
  explicit PooledContext(ContextPool& pool) : pool_(pool), ctx_(pool.Get()) {}
  ~PooledContext() { pool_.Put(std::move(ctx_)); }
  PooledContext(const PooledContext&) = delete;
  PooledContext& operator=(const PooledContext&) = delete;
  Context& operator*() const { return *ctx_; }
  Context* operator->() const { return ctx_.get(); }
  Context* get() const { return ctx_.get(); }

 private:
  ContextPool& pool_;
  std::unique_ptr<Context> ctx_;
};

}  // namespace tavro::context
