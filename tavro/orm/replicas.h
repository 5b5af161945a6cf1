#pragma once
// Reads from replicas. A registered alias (the primary) may have replicas, each an alias of its
// own. Reads made with ReadOrm() inside a ReplicaReads scope go to one replica per scope, taken
// in turn among those that answer and are at most the allowed lag behind; writes, transactions,
// reads outside a scope and every read after the scope's first write go to the primary. Each
// replica is looked at once a second on a thread of its own, never on a request's path.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/base/error.h"
#include "tavro/orm/ormer.h"
#include "tavro/orm/replica_chooser.h"

namespace tavro::orm {

// One replica: its alias name, its connection string, and the idle and open limits as
// RegisterDataBase takes them.
struct ReplicaSource {
  std::string alias;
  std::string dataSource;
  std::vector<int> params;
  std::string label;  // how the log names it (e.g. "db2:3306"); the alias name when empty
};

// Registers the replicas of the registered alias `primary` and starts their checks. A replica
// that does not answer now is no error: it is skipped, with one log line, until it does. Errors:
// an unknown primary, a malformed connection string, an alias name taken, replicas given twice.
Error RegisterReplicas(std::string_view primary, const std::vector<ReplicaSource>& replicas,
                       std::chrono::seconds maxLag);

// While one lives, the calling request's reads through ReadOrm() may go to a replica of
// "default", until the request writes. Made and dropped on the request's own coroutine (or
// thread, outside the event loops); a second scope of the same request is a fatal error.
class ReplicaReads {
 public:
  ReplicaReads();
  ~ReplicaReads();
  ReplicaReads(const ReplicaReads&) = delete;
  ReplicaReads& operator=(const ReplicaReads&) = delete;

  struct State;

 private:
  State* state_;
};

// A handle for a read: on the replica of "default" that the calling request's ReplicaReads scope
// chose (in turn, at its first read) when the scope has seen no write and one is usable; a
// handle of NewOrm() otherwise.
Ormer ReadOrm();

// The calling request changed data (or opened a transaction): its later reads go to the primary.
// The statement targets call it for every write.
void NoteWrite();

// Internal, for tests: replicas of `primary` over the given statement targets (no pools, no
// checks; the caller reports their states to the chooser returned), logging through `log`.
Result<ReplicaChooser*> addReplicasWthDB(std::string_view primary, const std::vector<std::string>& names,
                                         const std::vector<std::shared_ptr<Querier>>& targets,
                                         std::chrono::seconds maxLag,
                                         std::function<void(bool, const std::string&)> log = {});

// The name of the alias ReadOrm() would use now for the calling request, without choosing one
// ("default" when it would use the primary); for tests and diagnostics.
std::string ReadAliasNow();

}  // namespace tavro::orm
