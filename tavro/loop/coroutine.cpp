// The only unit that switches stacks: Boost.Context fibers, with the address sanitizer told about
// every switch so that its reports stay true on coroutine stacks.
#include "tavro/loop/coroutine.h"

#include <cxxabi.h>

#include <boost/asio/post.hpp>
#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <cstdio>
#include <exception>
#include <utility>

#include "tavro/loop/loop.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define TAVRO_ASAN_FIBERS 1
#endif

namespace tavro::loop {

namespace ctx = boost::context;

namespace {
thread_local Coroutine* current = nullptr;

// The C++ runtime's per-thread record of exceptions being handled (libstdc++'s layout). Each
// coroutine keeps its own: one that waits inside a catch block must find its exception again, not
// that of another coroutine which ran on the thread meanwhile.
struct EhGlobals {
  void* caughtExceptions;
  unsigned int uncaughtExceptions;
};
EhGlobals* ThreadEhGlobals() { return reinterpret_cast<EhGlobals*>(abi::__cxa_get_globals()); }

// Room for handlers, views and the MySQL client; only the pages touched take memory, and a guard
// page below turns an overflow into a crash instead of a corruption.
#if defined(TAVRO_ASAN_FIBERS)
constexpr size_t kStackBytes = size_t(1) << 20;  // instrumented frames are several times larger
#else
constexpr size_t kStackBytes = size_t(256) << 10;
#endif

// A stack allocator that tells the coroutine where its stack lies (for the sanitizer).
struct RecordedStack {
  ctx::protected_fixedsize_stack inner{kStackBytes};
  ctx::stack_context* out;
  ctx::stack_context allocate() {
    ctx::stack_context s = inner.allocate();
    *out = s;
    return s;
  }
  void deallocate(ctx::stack_context& s) noexcept { inner.deallocate(s); }
};
}  // namespace

struct Coroutine::Impl {
  EhGlobals eh{nullptr, 0};  // the coroutine's exceptions in flight, while it is not running
  ctx::fiber fiber;   // the coroutine, while it is not running
  ctx::fiber caller;  // whoever resumed it, while it runs
  ctx::stack_context stack{};
  // The sanitizer's bookkeeping of both sides of a switch.
  void* fakeStack = nullptr;
  const void* callerBottom = nullptr;
  size_t callerSize = 0;
};

Coroutine::Coroutine(Loop& loop) : loop_(loop), impl_(std::make_unique<Impl>()) {
  impl_->fiber = ctx::fiber(std::allocator_arg, RecordedStack{ctx::protected_fixedsize_stack(kStackBytes), &impl_->stack},
                            [this](ctx::fiber&& caller) {
                              impl_->caller = std::move(caller);
#if defined(TAVRO_ASAN_FIBERS)
                              __sanitizer_finish_switch_fiber(nullptr, &impl_->callerBottom, &impl_->callerSize);
#endif
                              Body();
#if defined(TAVRO_ASAN_FIBERS)
                              // Not null: that would free this frame's fake stack while the
                              // return below still writes to it.
                              __sanitizer_start_switch_fiber(&impl_->fakeStack, impl_->callerBottom,
                                                             impl_->callerSize);
#endif
                              return std::move(impl_->caller);
                            });
}

Coroutine::~Coroutine() {
  // An idle coroutine leaves its loop normally; one that never started has nothing to unwind.
  if (impl_->fiber && task_ == nullptr && !suspended_) {
    quit_ = true;
    SwitchIn();
  }
}

Coroutine* Coroutine::Current() { return current; }

void Coroutine::Body() {
  for (;;) {
    if (quit_) return;
    if (Task* t = std::exchange(task_, nullptr)) {
      try {
        t->Run();
      } catch (const ctx::detail::forced_unwind&) {
        throw;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "loop: task failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "loop: task failed\n");
      }
      loop_.Idle(this);
    }
    SwitchOut();
  }
}

void Coroutine::Begin(Task& task) {
  task_ = &task;
  SwitchIn();
}

void Coroutine::SwitchIn() {
  Coroutine* outer = current;
  current = this;
  EhGlobals* eh = ThreadEhGlobals();
  EhGlobals outerEh = std::exchange(*eh, impl_->eh);
#if defined(TAVRO_ASAN_FIBERS)
  void* fake = nullptr;
  __sanitizer_start_switch_fiber(&fake, reinterpret_cast<char*>(impl_->stack.sp) - impl_->stack.size,
                                 impl_->stack.size);
#endif
  impl_->fiber = std::move(impl_->fiber).resume();
#if defined(TAVRO_ASAN_FIBERS)
  __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
  impl_->eh = std::exchange(*eh, outerEh);
  current = outer;
}

void Coroutine::SwitchOut() {
#if defined(TAVRO_ASAN_FIBERS)
  __sanitizer_start_switch_fiber(&impl_->fakeStack, impl_->callerBottom, impl_->callerSize);
#endif
  impl_->caller = std::move(impl_->caller).resume();
#if defined(TAVRO_ASAN_FIBERS)
  __sanitizer_finish_switch_fiber(impl_->fakeStack, &impl_->callerBottom, &impl_->callerSize);
#endif
}

void Coroutine::Suspend() {
  suspended_ = true;
  SwitchOut();
  suspended_ = false;
}

void Coroutine::Resume(uint64_t wait, int reason) {
  if (!suspended_ || wait != wait_) return;  // a late or second wake-up of a wait already over
  ++wait_;
  reason_ = reason;
  SwitchIn();
}

void Coroutine::ResumeLater(uint64_t wait, int reason) {
  boost::asio::post(loop_.Io(), [this, wait, reason] { Resume(wait, reason); });
}

}  // namespace tavro::loop
