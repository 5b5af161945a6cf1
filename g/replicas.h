#pragma once
// The replicas of the blog's database: public pages read from them (see models/public_reads.h).
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/base/error.h"

namespace g {

struct ReplicaAddress {
  std::string host;
  std::string port;
};

// Parses "db_replicas": entries "host", "host:port", "[v6 address]" or "[v6 address]:port",
// separated by commas or blanks; a missing port is `defaultPort`. The error names the first entry
// that is none of these.
tavro::Result<std::vector<ReplicaAddress>> ParseReplicaList(std::string_view list, std::string_view defaultPort);

// The database the primary's keys name, as the replicas repeat it.
struct PrimaryKeys {
  std::string user, pass, port, name;
  int64_t maxIdle = 0, maxOpen = 0;
};

// Registers the replicas of db_replicas as aliases "replica1", "replica2"... of the "default"
// alias, with db_replica_user, db_replica_pass and db_replica_name where set (else the primary's),
// skipped when more than db_replica_max_lag seconds (default 5) behind. A replica that does not
// answer is no error (it is logged and skipped); a malformed setting is.
tavro::Error RegisterReplicaDatabases(const PrimaryKeys& primary);

}  // namespace g
