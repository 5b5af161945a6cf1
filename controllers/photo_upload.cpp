#include "controllers/photo_upload.h"

#include <chrono>
#include <deque>
#include <mutex>

#include "controllers/photo_sizes.h"
#include "g/g.h"
#include "tavro/loop/wait.h"

namespace controllers {

namespace {

// One image is processed at a time, the others wait their turn in order without holding a thread:
// the pool for blocking work has two threads, and file writes of other requests (bodies spilled to
// disk) must find one free while several photos of a few seconds each are stored.
class Turns {
 public:
  void Take() {
    std::unique_lock lock(mutex_);
    if (!busy_) {
      busy_ = true;
      return;
    }
    tavro::loop::Signal mine;
    waiting_.push_back(&mine);
    // Handed over by Give (busy_ stays set); the deadline only bounds each wait.
    while (!mine.Notified()) mine.WaitUntil(lock, std::chrono::steady_clock::now() + std::chrono::hours(1));
  }
  void Give() {
    std::unique_lock lock(mutex_);
    if (waiting_.empty()) {
      busy_ = false;
      return;
    }
    tavro::loop::Signal* next = waiting_.front();
    waiting_.pop_front();
    next->Notify();
  }

 private:
  std::mutex mutex_;
  bool busy_ = false;
  std::deque<tavro::loop::Signal*> waiting_;
};

Turns turns;

// This request's turn, from construction to the end of the scope however it is left.
struct TurnHeld {
  TurnHeld() { turns.Take(); }
  ~TurnHeld() { turns.Give(); }
  TurnHeld(const TurnHeld&) = delete;
  TurnHeld& operator=(const TurnHeld&) = delete;
};

}  // namespace

util::photo::Outcome StorePhoto(const tavro::http::FileHeader& file, const std::string& target) {
  util::photo::Settings settings;
  settings.maxSide = g::PhotoMaxSide;
  settings.maxPixels = g::PhotoMaxPixels;
  settings.widths = g::PhotoWidths;
  auto open = [&file]() -> std::unique_ptr<std::istream> {
    auto in = file.Open();
    return in ? std::move(*in) : nullptr;
  };
  util::photo::Outcome out;
  // Decoding and encoding take a good part of a second on large photos, and the writes block:
  // none of it may hold up the other requests of this loop.
  {
    TurnHeld turn;
    tavro::loop::RunBlocking([&] { out = util::photo::Store(open, target, settings); });
  }
  if (out.ok()) RememberPhotoSize(target, out.size);
  return out;
}

}  // namespace controllers
