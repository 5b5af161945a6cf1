/*
 * Decides which replicas may serve reads. ReadReplicaStatus turns an answer to SHOW SLAVE STATUS,
 * or its error, into a ReplicaCheck. Report feeds that check into the replica's slot, setting its
 * usable flag and logging only changes of state, and Pick hands out usable replicas in rotation
 * from an atomic counter. The usable flags are atomics, so Pick and Usable read them without the
 * mutex, which guards only the logged states.
 */
#include "tavro/orm/replica_chooser.h"

#include <fmt/format.h>

#include <algorithm>

#include "tavro/sql/connection.h"

namespace tavro::orm {

namespace {

constexpr unsigned kSpecificAccessDenied = 1227;  // ER_SPECIFIC_ACCESS_DENIED_ERROR

// The column's text in the row, or nullopt when the column is absent or NULL.
std::optional<std::string> Cell(const sql::Rows& rows, size_t row, std::string_view column) {
  const auto& cols = rows.columns();
  auto it = std::find(cols.begin(), cols.end(), column);
  if (it == cols.end()) return std::nullopt;
  const sql::Value& v = rows[row][static_cast<size_t>(it - cols.begin())];
  // Integers come back as decimal text, so a numeric lag reads like a textual one; NULL or any
  // other value yields nullopt.
  if (const auto* s = v.get_if<std::string>()) return *s;
  if (const auto* i = v.get_if<int64_t>()) return std::to_string(*i);
  if (const auto* u = v.get_if<uint64_t>()) return std::to_string(*u);
  return std::nullopt;
}

}  // namespace

ReplicaCheck ReadReplicaStatus(const Result<sql::Rows>& answer) {
  if (!answer) {
    // Only the access-denied error number counts as Refused; every other failure is Down.
    const unsigned n = sql::ErrorNumber(answer.error());
    return {n == kSpecificAccessDenied ? ReplicaCheck::Refused : ReplicaCheck::Down, 0, answer.error().message()};
  }
  if (answer->empty()) return {ReplicaCheck::NotReplica, 0, "SHOW SLAVE STATUS lists no primary"};
  // A replica of several primaries is as far behind as its slowest connection.
  ReplicaCheck worst{ReplicaCheck::Ok, 0, {}};
  for (size_t i = 0; i < answer->size(); ++i) {
    auto lag = Cell(*answer, i, "Seconds_Behind_Master");
    int64_t seconds = 0;
    // The lag must read back unchanged as a decimal integer, so a NULL, empty or non-numeric cell
    // such as "12s" means replication is stopped, while "12" gives 12; the first stopped row ends
    // the scan.
    if (!lag || (seconds = std::strtoll(lag->c_str(), nullptr, 10), *lag != std::to_string(seconds))) {
      std::string io = Cell(*answer, i, "Slave_IO_Running").value_or("?");
      std::string sqlThread = Cell(*answer, i, "Slave_SQL_Running").value_or("?");
      std::string error = Cell(*answer, i, "Last_Error").value_or("");
      if (error.empty()) error = Cell(*answer, i, "Last_IO_Error").value_or("");
      return {ReplicaCheck::Stopped, 0,
              fmt::format("replication not running (IO thread {}, SQL thread {}){}{}", io, sqlThread,
                          error.empty() ? "" : ": ", error)};
    }
    worst.lag = std::max(worst.lag, seconds);
  }
  return worst;
}

ReplicaChooser::ReplicaChooser(std::vector<std::string> names, std::chrono::seconds maxLag, Log log)
    : maxLag_(maxLag), log_(std::move(log)) {
  for (auto& name : names) {
    // Slots live behind pointers because Slot holds an atomic, which cannot be moved when the
    // vector grows; usable starts false.
    slots_.push_back(std::make_unique<Slot>());
    slots_.back()->name = std::move(name);
  }
}

std::string ReplicaChooser::SkipReason(const ReplicaCheck& check) const {
  switch (check.kind) {
    case ReplicaCheck::Ok:
      // A lag equal to the limit still counts: with maxLag 30, a lag of 30 is usable and 31 is
      // skipped. An empty reason means usable.
      if (check.lag <= maxLag_.count()) return {};
      return fmt::format("{} s behind its primary (the limit is {} s)", check.lag, maxLag_.count());
    case ReplicaCheck::Down: return "does not answer: " + check.detail;
    case ReplicaCheck::NotReplica: return "is not a replica: " + check.detail;
    case ReplicaCheck::Stopped: return check.detail;
    case ReplicaCheck::Refused:
      return "its user may not read the replication state (grant it SLAVE MONITOR on MariaDB 10.5.9 and later, "
             "REPLICATION SLAVE ADMIN on 10.5.2 to 10.5.8, REPLICATION CLIENT on older ones and MySQL): " +
             check.detail;
  }
  // Reached only for a kind value outside the listed ones.
  return check.detail;
}

void ReplicaChooser::Report(size_t i, const ReplicaCheck& check) {
  Slot& slot = *slots_[i];
  std::string reason = SkipReason(check);
  // The state, not its figures: a lag that stays over the limit, or a server that stays away
  // with another error text, is no change.
  const int state = reason.empty() ? -1 : check.kind == ReplicaCheck::Ok ? -2 : static_cast<int>(check.kind);
  std::vector<std::pair<bool, std::string>> lines;
  {
    std::lock_guard lk(mu_);
    // A replica's first check is always logged, usable or not.
    const bool first = !slot.checked;
    if (first || state != slot.state) {
      if (reason.empty()) {
        lines.emplace_back(false, fmt::format("replica {} {}: reads may go to it", slot.name,
                                              first ? "answers" : "has recovered"));
      } else {
        lines.emplace_back(true, fmt::format("replica {} is skipped: {}", slot.name, reason));
      }
    }
    slot.checked = true;
    slot.state = state;
    slot.usable.store(reason.empty(), std::memory_order_relaxed);
    bool allChecked = true, any = false;
    // The set is recomputed over all slots under mu_, since checked is written only there.
    for (const auto& s : slots_) {
      allChecked = allChecked && s->checked;
      any = any || s->usable.load(std::memory_order_relaxed);
    }
    // Before every replica was looked at once, an empty set says nothing yet.
    if ((allChecked || any) && anyUsable_ != any) {
      // When the set first settles with some replica usable, anyUsable_ becomes true without a
      // line; the recovery line is only for a set that was logged as empty.
      if (!any) lines.emplace_back(true, "no usable replica: every read goes to the primary");
      else if (anyUsable_.has_value()) lines.emplace_back(false, "a replica is usable again: public reads go to replicas");
      anyUsable_ = any;
    }
  }
  // Lines are logged after the mutex is released, so a slow log does not hold up other reports.
  if (log_)
    for (const auto& [warning, line] : lines) log_(warning, line);
}

std::optional<size_t> ReplicaChooser::Pick() {
  const size_t n = slots_.size();
  if (n == 0) return std::nullopt;
  const size_t start = next_.fetch_add(1, std::memory_order_relaxed);
  for (size_t k = 0; k < n; ++k) {
    // With three replicas, the counter at 0 and replica 0 unusable, k is 1 and replica 1 is
    // returned; the counter then reaches 2, so the next pick starts at replica 2 rather than 1.
    const size_t i = (start + k) % n;
    if (slots_[i]->usable.load(std::memory_order_relaxed)) {
      // The turn continues after the one handed out, so skipping a replica does not send its
      // share to the next one alone.
      if (k > 0) next_.fetch_add(k, std::memory_order_relaxed);
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace tavro::orm
