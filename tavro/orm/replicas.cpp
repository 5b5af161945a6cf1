/*
 * Routes a request's reads to a replica of its primary alias and keeps each replica's health
 * current. RegisterReplicas builds a pool, a ReplicaQuerier and an alias for each replica, stores
 * the set in a process-wide registry keyed by the primary's name, and then starts one check thread
 * per replica that reports to the set's ReplicaChooser. A ReplicaReads scope puts a State in a
 * thread-local map keyed by the current coroutine. ReadOrm looks that State up and picks a replica
 * of "default" at the scope's first read. NoteWrite moves the scope to the primary for its
 * remaining reads.
 */
#include "tavro/orm/replicas.h"

#include <fmt/format.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "tavro/loop/coroutine.h"
#include "tavro/logs/log.h"
#include "tavro/orm/registry.h"
#include "tavro/sql/connection.h"

namespace tavro::orm {

namespace {

// The pause between two status checks of one replica; the wait ends early when the set is
// stopping.
constexpr std::chrono::seconds kCheckEvery{1};

// A replica's statement target: reads go to the replica while the chooser calls it usable; a
// read that fails there marks it down and is sent to the primary instead, so a replica that
// goes away costs the reads in flight a second try, not an error page. Writes and transactions
// never reach a replica: they go to the primary.
class ReplicaQuerier final : public Querier {
 public:
  // The chooser is not owned: the ReplicaSet owns it, and index is this replica's position in the
  // chooser's list.
  ReplicaQuerier(std::shared_ptr<Querier> replica, std::shared_ptr<Querier> primary, ReplicaChooser* chooser,
                 size_t index)
      : replica_(std::move(replica)), primary_(std::move(primary)), chooser_(chooser), index_(index) {}

  Result<sql::ExecResult> Exec(std::string_view q, std::span<const sql::Value> a) override {
    // The scope is marked before the write is sent, so the request's later reads see the primary
    // even if this statement fails.
    NoteWrite();
    return primary_->Exec(q, a);
  }
  Result<sql::Rows> Query(std::string_view q, std::span<const sql::Value> a) override {
    // The lambda holds q and a by reference, which is sound because Read calls it before
    // returning.
    return Read([&](Querier& db) { return db.Query(q, a); });
  }
  Result<std::optional<std::vector<sql::Value>>> QueryRow(std::string_view q, std::span<const sql::Value> a) override {
    return Read([&](Querier& db) { return db.QueryRow(q, a); });
  }
  Result<std::unique_ptr<TxQuerier>> Begin() override {
    NoteWrite();
    return primary_->Begin();
  }

 private:
  // The return type is whatever f yields on a Querier, so Query and QueryRow share this path.
  template <class F>
  auto Read(F&& f) -> decltype(f(std::declval<Querier&>())) {
    // A replica the chooser has set aside costs no attempt and no report.
    if (!chooser_->Usable(index_)) return f(*primary_);
    auto r = f(*replica_);
    if (r) return r;
    // The primary is asked whether or not the failure is the replica's fault, so the caller gets
    // the primary's answer or its error.
    auto p = f(*primary_);
    // The replica is at fault when it could not be reached (a client error) or the primary
    // answered what it refused; a statement that fails on both says nothing about it.
    const unsigned n = sql::ErrorNumber(r.error());
    // Example: the replica fails with number 2500 and the primary fails too. The replica is still
    // reported down, because that number lies in the range. A failure outside the range on both
    // sides leaves the replica's state alone.
    if (p || (n >= 2000 && n < 3000))
      chooser_->Report(index_, {ReplicaCheck::Down, 0, "a read failed: " + r.error().message()});
    return p;
  }

  std::shared_ptr<Querier> replica_, primary_;
  ReplicaChooser* chooser_;
  size_t index_;
};

// The replicas of one primary, with their check threads.
struct ReplicaSet {
  std::vector<std::string> aliases;
  std::unique_ptr<ReplicaChooser> chooser;
  std::vector<std::thread> checks;
  // Guards only stopping; wake uses it so that a stop request cannot slip in between the test and
  // the wait.
  std::mutex mu;
  std::condition_variable wake;
  bool stopping = false;

  // stopping is set under the lock before the notify, so a check thread either sees it at its next
  // test or is woken from its wait. Every thread is joined before the chooser is destroyed,
  // because the threads report to it.
  ~ReplicaSet() {
    {
      std::lock_guard lk(mu);
      stopping = true;
    }
    wake.notify_all();
    for (auto& t : checks) t.join();
  }

  void CheckLoop(size_t i, std::shared_ptr<sql::Pool> pool) {
    std::unique_lock lk(mu);
    while (!stopping) {
      // The lock is dropped around the query so that a slow replica does not hold up the
      // destructor's lock.
      lk.unlock();
      chooser->Report(i, ReadReplicaStatus(pool->Query("SHOW SLAVE STATUS")));
      lk.lock();
      // The predicate form returns at once when stopping was set while the lock was dropped, so no
      // notify is lost.
      wake.wait_for(lk, kCheckEvery, [&] { return stopping; });
    }
  }
};

struct Registry {
  std::shared_mutex mu;
  // std::less<> lets Find and AddSet look up a string_view without building a std::string. The map
  // owns each set, so a raw pointer to a set keeps its address while the set stays in the map.
  std::map<std::string, std::unique_ptr<ReplicaSet>, std::less<>> sets;

  ReplicaSet* Find(std::string_view primary) {
    std::shared_lock lk(mu);
    auto it = sets.find(primary);
    return it == sets.end() ? nullptr : it->second.get();
  }
};

Registry& replicaSets() {
  // A function-local static, built on first use; its initialization is thread-safe under the
  // language rules.
  static Registry r;
  return r;
}

void LogLine(bool warning, const std::string& line) {
  // The text is passed as an argument and not as the format string, so a '%' in it is printed as
  // it stands.
  if (warning) logs::Warn("%s", line);
  else logs::Info("%s", line);
}

Result<ReplicaSet*> AddSet(std::string_view primary, std::unique_ptr<ReplicaSet> set) {
  Registry& r = replicaSets();
  std::unique_lock lk(r.mu);
  // The test and the insert happen under the same exclusive lock, so two registrations for one
  // primary cannot both succeed.
  if (r.sets.count(primary)) return Error(fmt::format("the alias `{}` has its replicas already", primary));
  // The pointer is taken before the move because set is empty after it.
  ReplicaSet* raw = set.get();
  r.sets.emplace(std::string(primary), std::move(set));
  return raw;
}

}  // namespace

// The request's scope, found by the coroutine (or the thread) it runs on: a loop thread runs
// many requests' coroutines in turns, each with a scope of its own.
struct ReplicaReads::State {
  // Once true, it stays true for the scope's life.
  bool wrote = false;
  // Marks that a pick was tried, even if no replica was found, so a scope asks the chooser at most
  // once.
  bool chosen = false;
  std::string alias;  // empty: the primary
};

namespace {

// Keyed by coroutine, since one loop thread runs many requests' coroutines in turns; each loop
// thread has a map of its own.
thread_local std::unordered_map<const void*, ReplicaReads::State*> scopes;

const void* ScopeKey() { return loop::Coroutine::Current(); }

ReplicaReads::State* CurrentScope() {
  // The empty-map test skips the coroutine lookup for threads that have no scope at all.
  if (scopes.empty()) return nullptr;
  auto it = scopes.find(ScopeKey());
  return it == scopes.end() ? nullptr : it->second;
}

// The alias the scope reads from: chosen at its first read, the primary after a write.
const std::string* ScopeAlias(ReplicaReads::State& s) {
  if (s.wrote) return nullptr;
  if (!s.chosen) {
    s.chosen = true;
    // Only the replicas of "default" are used, whatever alias the caller has in mind. When no set
    // exists or Pick returns nothing, the alias stays empty and the scope keeps to the primary.
    if (ReplicaSet* set = replicaSets().Find("default"))
      if (auto i = set->chooser->Pick()) s.alias = set->aliases[*i];
  }
  return s.alias.empty() ? nullptr : &s.alias;
}

}  // namespace

ReplicaReads::ReplicaReads() : state_(new State) {
  // The State is allocated before the insert, so a refused insert must free it here: a constructor
  // that throws runs no destructor.
  auto [it, added] = scopes.emplace(ScopeKey(), state_);
  if (!added) {
    delete state_;
    throw FatalError("ReplicaReads: the request has a scope already");
  }
}

ReplicaReads::~ReplicaReads() {
  // The lookup uses the current coroutine, so the scope must be destroyed on the coroutine that
  // made it.
  scopes.erase(ScopeKey());
  delete state_;
}

void NoteWrite() {
  if (ReplicaReads::State* s = CurrentScope()) s->wrote = true;
}

Ormer ReadOrm() {
  ReplicaReads::State* s = CurrentScope();
  const std::string* name = s ? ScopeAlias(*s) : nullptr;
  if (!name) return NewOrm();
  // BootStrap runs before Using so that the replica alias is usable when the handle is switched to
  // it.
  BootStrap();
  Ormer o;
  // Using fails only for an alias it cannot use, and that is treated as a programming error.
  if (Error e = o.Using(*name)) throw FatalError(e.message());
  return o;
}

std::string ReadAliasNow() {
  ReplicaReads::State* s = CurrentScope();
  // Reads the state without calling ScopeAlias, so asking never makes the pick.
  if (!s || s->wrote) return "default";
  if (!s->chosen) return "default (not chosen yet)";
  return s->alias.empty() ? "default" : s->alias;
}

Result<ReplicaChooser*> addReplicasWthDB(std::string_view primary, const std::vector<std::string>& names,
                                         const std::vector<std::shared_ptr<Querier>>& targets,
                                         std::chrono::seconds maxLag, std::function<void(bool, const std::string&)> log) {
  alias* p = findDbAlias(primary);
  if (!p) return Error(fmt::format("unknown DataBase alias name {}", primary));
  auto set = std::make_unique<ReplicaSet>();
  // targets must hold at least as many entries as names, because it is indexed by the positions of
  // names.
  set->aliases = names;
  set->chooser = std::make_unique<ReplicaChooser>(names, maxLag, log ? std::move(log) : LogLine);
  for (size_t i = 0; i < names.size(); ++i) {
    auto target = std::make_shared<ReplicaQuerier>(targets[i], p->Target, set->chooser.get(), i);
    // Returns the first alias error; the set is then dropped without being registered.
    if (auto a = addAliasWthDB(names[i], p->DriverName, target, p->TZ); !a) return a.error();
  }
  auto added = AddSet(primary, std::move(set));
  if (!added) return added.error();
  return (*added)->chooser.get();
}

Error RegisterReplicas(std::string_view primary, const std::vector<ReplicaSource>& replicas,
                       std::chrono::seconds maxLag) {
  alias* p = findDbAlias(primary);
  if (!p) return Error(fmt::format("unknown DataBase alias name {}", primary));
  if (replicas.empty()) return {};
  // An early test that saves building pools for a primary that already has replicas. AddSet tests
  // again under the exclusive lock.
  if (replicaSets().Find(primary)) return Error(fmt::format("the alias `{}` has its replicas already", primary));
  auto set = std::make_unique<ReplicaSet>();
  std::vector<std::string> labels;
  std::vector<std::shared_ptr<sql::Pool>> pools;
  for (const auto& r : replicas) {
    if (Error e = sql::CheckDriver(p->DriverName)) return e;
    auto dsn = sql::ParseDsn(r.dataSource);
    if (!dsn) return Error(fmt::format("replica `{}`: {}", r.alias, dsn.error().message()));
    if (findDbAlias(r.alias)) return Error(fmt::format("DataBase alias name `{}` already registered, cannot reuse", r.alias));
    pools.push_back(std::make_shared<sql::Pool>(std::move(*dsn)));
    // params follows RegisterDataBase's order: the idle limit first, then the open limit; extra
    // entries are ignored.
    if (r.params.size() > 0) pools.back()->SetMaxIdleConns(r.params[0]);
    if (r.params.size() > 1) pools.back()->SetMaxOpenConns(r.params[1]);
    labels.push_back(r.label.empty() ? r.alias : r.label);
    set->aliases.push_back(r.alias);
  }
  set->chooser = std::make_unique<ReplicaChooser>(labels, maxLag, LogLine);
  for (size_t i = 0; i < replicas.size(); ++i) {
    auto target = std::make_shared<ReplicaQuerier>(std::make_shared<PoolQuerier>(pools[i]), p->Target,
                                                   set->chooser.get(), i);
    // The alias shares the replica's pool with its check thread, and its statements go through
    // ReplicaQuerier.
    auto a = addAliasWithPool(replicas[i].alias, p->DriverName, replicas[i].dataSource, pools[i], target);
    if (!a) return a.error();
    (*a)->TZ = pools[i]->dsn().loc;
    (*a)->MaxIdleConns = pools[i]->MaxIdleConns();
    (*a)->MaxOpenConns = pools[i]->MaxOpenConns();
  }
  auto added = AddSet(primary, std::move(set));
  if (!added) return added.error();
  ReplicaSet* s = *added;
  // Threads start only after the set is in the registry. Each one captures the stable set pointer
  // and its own copy of the pool pointer, so the pool outlives any alias that drops it.
  for (size_t i = 0; i < pools.size(); ++i) s->checks.emplace_back([s, i, pool = pools[i]] { s->CheckLoop(i, pool); });
  return {};
}

}  // namespace tavro::orm
