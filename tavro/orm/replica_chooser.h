#pragma once
// Which replicas of a database may serve reads now: the outcome of each replica's latest check,
// and the next usable one in turn. Changes are logged once each, never once per read: a replica
// that becomes unusable (and why), one that recovers, and the fallback of all reads to the
// primary when none is usable.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tavro/base/error.h"
#include "tavro/sql/rows.h"

namespace tavro::orm {

// The outcome of one look at a replica.
struct ReplicaCheck {
  enum Kind {
    Ok,          // replicating; `lag` seconds behind its primary
    Down,        // no answer, or a statement failed on it
    NotReplica,  // answers, but replicates from nothing
    Stopped,     // its replication is not running, so its lag is unknown
    Refused,     // it may not tell its replication state to this user
  };
  Kind kind = Down;
  int64_t lag = 0;
  std::string detail;  // the server's or the client's words, for the log
};

// The replication state read from the answer to SHOW SLAVE STATUS (or its failure).
ReplicaCheck ReadReplicaStatus(const Result<sql::Rows>& answer);

class ReplicaChooser {
 public:
  // Receives each line to log; `warning` for a replica or the set becoming unusable.
  using Log = std::function<void(bool warning, const std::string& line)>;

  // `names` label the replicas in the log (e.g. "db2:3306"); none is usable before its first
  // check. A replica more than `maxLag` behind is skipped.
  ReplicaChooser(std::vector<std::string> names, std::chrono::seconds maxLag, Log log);

  size_t Size() const { return slots_.size(); }
  // The outcome of replica i's latest check, or of a statement that failed on it.
  void Report(size_t i, const ReplicaCheck& check);
  // The next usable replica after the last one handed out; none when no replica is usable.
  std::optional<size_t> Pick();
  bool Usable(size_t i) const { return slots_[i]->usable.load(std::memory_order_relaxed); }

 private:
  struct Slot {
    std::string name;
    std::atomic<bool> usable{false};
    int state = -1;  // as last logged: -1 usable, -2 lagging, else the ReplicaCheck kind
    bool checked = false;
  };
  std::string SkipReason(const ReplicaCheck& check) const;

  std::vector<std::unique_ptr<Slot>> slots_;
  std::chrono::seconds maxLag_;
  Log log_;
  std::atomic<size_t> next_{0};
  std::mutex mu_;                 // the logged states below
  std::optional<bool> anyUsable_;  // as last logged; unset until every replica was checked once
};

}  // namespace tavro::orm
