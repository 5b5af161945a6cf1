/*
 * Turns the embedded migration files into parsed migrations, built once and kept in order, and
 * applies the unrecorded ones over one pooled connection. ApplyPending first takes a named lock
 * through MigrationLock, then creates the record table if it is missing and reads the recorded
 * versions. Each pending migration's statements run in turn, followed by the insert of its record
 * row. On a failure its undo statements run and the call stops, while earlier migrations stay
 * applied. The lock is released when MigrationLock leaves scope, and privilege errors become a
 * message pointing at scripts/migrate.
 */
#include "g/migrations.h"

#include <fmt/format.h>

#include <charconv>
#include <set>
#include <stdexcept>

#include "g/migrations_data.h"
#include "tavro/sql/pool.h"

namespace g::migrations {

namespace {

constexpr std::string_view kLockName = "bb_migrations";
// GET_LOCK waits this long for another holder before Take gives up.
constexpr int kLockSeconds = 60;

// Newlines are not stripped, since Parse has already split on them; stripping '\r' lets files with
// CRLF line ends parse.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Unparsable text and any other kind of value, a NULL among them, give 0.
int64_t ToInt(const tavro::sql::Value& v) {
  if (const auto* i = v.get_if<int64_t>()) return *i;
  if (const auto* u = v.get_if<uint64_t>()) return static_cast<int64_t>(*u);
  if (const auto* s = v.get_if<std::string>()) {
    int64_t n = 0;
    std::from_chars(s->data(), s->data() + s->size(), n);
    return n;
  }
  return 0;
}

// Errors of a user who may read and write rows but not change the schema.
bool PrivilegeError(const tavro::Error& e) {
  const std::string& m = e.message();
  // rfind(code, 0) == 0 is a prefix test, so a code counts only at the start of the message.
  for (const char* code : {"Error 1142", "Error 1044", "Error 1227", "Error 1143", "Error 1045"})
    if (m.rfind(code, 0) == 0) return true;
  return false;
}

tavro::Error NotAllowed(const Migration& m, const tavro::Error& why) {
  return tavro::Error(fmt::format(
      "the database needs migration {}, which the blog's database user may not apply ({}); apply it with "
      "scripts/migrate (or as a user who may change the schema), then start the blog again",
      m.name, why.message()));
}

// Holds the named lock on one connection while migrations run, so that blog processes starting
// together apply each migration once.
class MigrationLock {
 public:
  explicit MigrationLock(tavro::sql::Conn& c) : c_(c) {}
  tavro::Error Take() {
    auto got = c_->QueryRow(fmt::format("SELECT GET_LOCK('{}', {})", kLockName, kLockSeconds));
    if (!got) return got.error();
    // A missing row, an empty row or any value but 1 is reported as a timeout.
    if (!*got || (*got)->empty() || ToInt((**got)[0]) != 1)
      return tavro::Error(fmt::format("another process has been applying migrations for {} s", kLockSeconds));
    // Set only after success, so the destructor releases only a lock this object took.
    held_ = true;
    return {};
  }
  ~MigrationLock() {
    if (held_) (void)c_->Exec(fmt::format("SELECT RELEASE_LOCK('{}')", kLockName));
  }

 private:
  tavro::sql::Conn& c_;
  bool held_ = false;
};

tavro::Result<std::set<int>> Applied(tavro::sql::Connection& c) {
  auto rows = c.Query("SELECT version FROM bb_migrations");
  if (!rows) return rows.error();
  std::set<int> versions;
  for (size_t i = 0; i < rows->size(); ++i) versions.insert(static_cast<int>(ToInt((*rows)[i][0])));
  return versions;
}

}  // namespace

tavro::Result<Migration> Parse(std::string_view name, std::string_view text) {
  Migration m;
  m.name = std::string(name);
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), m.version);
  // "0001_moved_articles" reads 1 with `end` on '_' and passes. "0001" fails because `end` reaches
  // the name's end, "0_x" fails because the version is not above 0, and "x_1" fails in from_chars.
  if (ec != std::errc() || m.version <= 0 || end == name.data() + name.size() || *end != '_')
    return tavro::Error(fmt::format("migration {}: the name must be a number, '_' and words", name));
  std::vector<std::string>* into = &m.apply;
  std::string statement;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = Trim(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line == "-- undo") {
      if (!Trim(statement).empty()) return tavro::Error(fmt::format("migration {}: a statement lacks its ';'", name));
      if (into == &m.undo) return tavro::Error(fmt::format("migration {}: two '-- undo' lines", name));
      into = &m.undo;
      continue;
    }
    // Comment lines are dropped wherever they stand, even inside a statement. Blank lines are
    // dropped only before a statement starts; inside one they stay as empty lines.
    if (line.starts_with("--") || (line.empty() && statement.empty())) continue;
    if (!statement.empty()) statement += '\n';
    statement += line;
    // Only a line ending in ';' ends a statement, so "A; B;" on one line is the single statement
    // "A; B". pop_back drops that final ';'.
    if (line.ends_with(';')) {
      statement.pop_back();
      into->push_back(std::move(statement));
      statement.clear();
    }
  }
  if (!Trim(statement).empty()) return tavro::Error(fmt::format("migration {}: a statement lacks its ';'", name));
  // An undo part does not count, so a file with only undo statements is rejected.
  if (m.apply.empty()) return tavro::Error(fmt::format("migration {}: no statements", name));
  return m;
}

const std::vector<Migration>& All() {
  // Versions must rise strictly in the order EmbeddedFiles gives, which is name order. So "10_x"
  // before "9_y" throws here, while zero-padded names keep numeric order.
  static const std::vector<Migration> all = [] {
    std::vector<Migration> out;
    for (const EmbeddedFile& f : EmbeddedFiles()) {
      auto m = Parse(f.name, f.text);
      if (!m) throw std::logic_error(m.error().message());  // a build that ships a broken file
      if (!out.empty() && out.back().version >= m->version)
        throw std::logic_error("migration " + m->name + ": its number repeats or goes back");
      out.push_back(std::move(*m));
    }
    return out;
  }();
  return all;
}

tavro::Error ApplyPending(tavro::sql::Pool& pool, const std::function<void(const std::string&)>& progress) {
  return ApplyPending(pool, All(), progress);
}

tavro::Error ApplyPending(tavro::sql::Pool& pool, const std::vector<Migration>& migrations,
                         const std::function<void(const std::string&)>& progress) {
  if (migrations.empty()) return {};
  auto conn = pool.Acquire();
  if (!conn) return conn.error();
  MigrationLock lock(*conn);
  if (tavro::Error e = lock.Take()) return e;

  // The create's failure is not final: a user who may not create tables may still read an existing
  // bb_migrations.
  auto created = (*conn)->Exec(
      "CREATE TABLE IF NOT EXISTS `bb_migrations` (`version` int NOT NULL PRIMARY KEY, "
      "`name` varchar(255) NOT NULL, `applied` datetime NOT NULL) ENGINE=INNODB DEFAULT CHARSET=utf8");
  auto applied = Applied(**conn);
  // Only when the read fails too does the create's error decide, naming the list's first migration
  // when it is a privilege error.
  if (!applied && !created) {
    if (PrivilegeError(created.error())) return NotAllowed(migrations.front(), created.error());
    return created.error();
  }
  if (!applied) return applied.error();

  for (const Migration& m : migrations) {
    if (applied->count(m.version)) continue;
    tavro::Error failed;
    // No transaction wraps these statements, so the undo list is what takes back the ones already
    // run.
    for (const std::string& statement : m.apply) {
      if (auto r = (*conn)->Exec(statement); !r) {
        failed = r.error();
        break;
      }
    }
    // The record row is written last, so a failed insert also runs the undo.
    if (!failed) {
      auto recorded = (*conn)->Exec("INSERT INTO bb_migrations (version, name, applied) VALUES (?, ?, NOW())",
                                    {m.version, m.name});
      if (!recorded) failed = recorded.error();
    }
    if (failed) {
      // Every undo statement runs, whatever part of the apply list had run, and its errors are
      // ignored.
      for (const std::string& statement : m.undo) (void)(*conn)->Exec(statement);
      if (PrivilegeError(failed)) return NotAllowed(m, failed);
      return tavro::Error(fmt::format("migration {} failed and was taken back: {}", m.name, failed.message()));
    }
    // Reported only after the record row is in; an empty `progress` is skipped.
    if (progress) progress("applied migration " + m.name);
  }
  return {};
}

}  // namespace g::migrations
