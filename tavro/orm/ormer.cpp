/*
 * Implements the Ormer handle's single-record operations and its transaction state. Each public
 * template in the header resolves the record's ModelInfo, then read, insert, update or del builds
 * one statement from that model's stored columns and sends it through db(), which prefers the open
 * transaction over the pool. One Session, shared by every copy of a handle, holds the alias, the
 * statement target and the open transaction. Using must run first (NewOrm does it), because Begin,
 * Commit, Rollback and db() reach the Session directly.
 */
#include "tavro/orm/ormer.h"

#include <fmt/format.h>

#include <chrono>

#include "tavro/orm/log.h"
#include "tavro/orm/registry.h"

namespace tavro::orm {
namespace {

// The identifier quote for the fmt::format templates below: each {0} in them becomes this backtick
// around a table or column name.
constexpr std::string_view Q = "`";

// The field kinds whose autoNow and autoNowAdd flags collectValues honours.
bool isTimeKind(int t) { return t == TypeDateField || t == TypeDateTimeField || t == TypeTimeField; }

// The primary key's value and whether it counts as present (unsigned: not 0; signed: always;
// text: not empty).
std::pair<sql::Value, bool> pkValue(const ModelInfo& mi, const void* md) {
  const FieldInfo* pk = mi.fields.pk;
  sql::Value v = pk->access.get(md);
  // The kind decides presence: an unsigned key of 0 is absent, so a fresh record with id 0 gets
  // ErrMissPK from read, update and del. A signed key counts as present even at 0.
  if (auto u = v.get_if<uint64_t>()) return {v, *u != 0};
  if (v.is<int64_t>()) return {v, true};
  if (auto s = v.get_if<std::string>()) return {v, !s->empty()};
  // Any other kind, NULL included, counts as absent.
  return {v, false};
}

// Only integer kinds can be zero here. NULL, text or a time never is, so an automatic key of those
// kinds is always sent by insert.
bool isZero(const sql::Value& v) {
  if (auto i = v.get_if<int64_t>()) return *i == 0;
  if (auto u = v.get_if<uint64_t>()) return *u == 0;
  return false;
}

// The columns and values of the named fields, in the given order.
void collectValues(const ModelInfo& mi, void* md, const std::vector<std::string_view>& names, bool insert,
                   bool skipAuto, std::vector<std::string>* cols, std::vector<sql::Value>* values) {
  // Names may be field names, lower-cased field names or column names; a name that matches none of
  // them is fatal, not an Error.
  for (std::string_view name : names) {
    FieldInfo* fi = mi.fields.GetByAny(name);
    if (!fi) throw FatalError(fmt::format("wrong db field/column name `{}` for model `{}`", name, mi.fullName));
    // Fields without a column are skipped silently; skipAuto keeps update from writing the
    // automatic key into SET.
    if (!fi->dbcol || (fi->auto_ && skipAuto)) continue;
    sql::Value value = fieldDbValue(*fi, md);
    if (isTimeKind(fi->fieldType) && (fi->autoNow || (fi->autoNowAdd && insert))) {
      // When insert is false the stamp always replaces the value; on insert it replaces only NULL,
      // so a time already set on the record is kept.
      if (!(insert && !value.is_null())) {
        // The time is truncated to microseconds, and both the statement and the record get the
        // same value.
        Time now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
        value = now;
        // Written back into the record as well, so the caller holds the exact time that was sent.
        fi->access.assign(md, sql::Value(now));
      }
    }
    // For example, a new record with id 0: the column is left out, and insert later writes
    // last_insert_id back into the record.
    if (insert && fi->auto_ && isZero(value)) continue;  // the database assigns it
    cols->push_back(fi->column);
    values->push_back(std::move(value));
  }
}

// Callers pass a separator that closes and reopens the backticks, e.g. {"a","b"} with "`, `" gives
// a`, `b, and the format string supplies the outer pair.
std::string joinColumns(const std::vector<std::string>& cols, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < cols.size(); ++i) {
    if (i) out += sep;
    out += cols[i];
  }
  return out;
}

// The views point into mi.fields.dbcols, so they stay valid as long as the model does.
std::vector<std::string_view> allColumns(const ModelInfo& mi) {
  return {mi.fields.dbcols.begin(), mi.fields.dbcols.end()};
}

// Matches the key's stored kind, so assign receives a uint64 for unsigned keys; last_insert_id
// arrives as int64 either way.
sql::Value keyOf(const FieldInfo& pk, int64_t id) {
  if (pk.type.base == TypeInfo::Uint) return sql::Value(static_cast<uint64_t>(id));
  return sql::Value(id);
}

}  // namespace

// typeName is called only on the failure path, when the message is built.
const ModelInfo& modelOf(std::type_index type, TypeNameFn typeName) {
  if (const ModelInfo* mi = modelByType(type)) return *mi;
  throw FatalError(fmt::format("<Ormer> table: `{}` not found, make sure it was registered with `RegisterModel()`", typeName()));
}

const ModelInfo& modelOfQuery(std::type_index type, TypeNameFn typeName) {
  if (const ModelInfo* mi = modelByType(type)) return *mi;
  throw FatalError(fmt::format("<Ormer.QueryTable> table name: `{}` not exists", typeName()));
}

// An unregistered type and a record whose key is absent both end in the same fatal error.
sql::Value recordKeyArg(std::type_index type, const void* record, TypeNameFn typeName) {
  const ModelInfo* mi = modelByType(type);
  if (mi) {
    auto [v, present] = pkValue(*mi, record);
    if (present) return v;
  }
  throw FatalError(fmt::format("need a valid args value, unknown table or value `{}`", typeName()));
}

Ormer NewOrm() {
  // The registry is bootstrapped before the alias lookup, and an unknown "default" alias is fatal
  // here rather than returned as an Error.
  BootStrap();
  Ormer o;
  if (auto e = o.Using("default")) throw FatalError(e.message());
  return o;
}

// What the copies of one handle share.
struct Ormer::Session {
  alias* al = nullptr;
  std::shared_ptr<Querier> db;    // the pool, or the statement log over it
  std::unique_ptr<TxQuerier> tx;  // the open transaction (logged when db is)

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // The last copy went away with the transaction open: nothing can commit it now.
  ~Session() {
    // Rollback's error is dropped, since a destructor has no caller to report it to.
    if (tx) (void)tx->Rollback();
  }
  // Ends the transaction with `end`; the handle sends to the pool again either way.
  Error finish(Error (TxQuerier::*end)()) {
    if (!tx) return ErrTxDone;
    // tx is moved out before end runs, so even a failing Commit leaves tx empty and later calls go
    // to the pool; the local unique_ptr then frees the transaction.
    std::unique_ptr<TxQuerier> open = std::move(tx);
    return ((*open).*end)();
  }
};

Error Ormer::Using(std::string_view name) {
  alias* a = findDbAlias(name);
  if (!a) return Error(fmt::format("<Ormer.Using> unknown db alias name `{}`", name));
  // This check comes after the lookup, so an unknown name returns an Error even while a
  // transaction is open.
  if (s_ && s_->tx) throw FatalError("<Ormer.Using> transaction has been start, cannot change db");
  // Only the first Using creates the Session. Later calls repoint the shared one, so every copy of
  // the handle switches alias too.
  if (!s_) s_ = std::make_shared<Session>();
  s_->al = a;
  // Debug is read here, so changing it later affects a handle only after Using is called again.
  s_->db = Debug ? std::make_shared<dbQueryLog>(a, a->Target) : a->Target;
  return {};
}

const alias* Ormer::Alias() const { return s_ ? s_->al : nullptr; }

Querier& Ormer::db() const {
  if (s_->tx) return *s_->tx;
  return *s_->db;
}

bool Ormer::InTx() const { return s_ && s_->tx; }

Error Ormer::Begin() {
  if (s_->tx) return ErrTxHasBegan;
  // The transaction is started on s_->db, not through db(), so it always comes from the pool or
  // the statement log.
  auto tx = s_->db->Begin();
  if (!tx) return tx.error();
  s_->tx = std::move(*tx);
  return {};
}

Error Ormer::Commit() { return s_->finish(&TxQuerier::Commit); }

Error Ormer::Rollback() { return s_->finish(&TxQuerier::Rollback); }

Error Ormer::read(const ModelInfo& mi, const void* md, void* fresh, const std::vector<std::string_view>& names,
                  bool forUpdate) {
  std::vector<std::string> whereCols;
  std::vector<sql::Value> args;
  // md supplies only the WHERE values. The row is written into fresh, and readT moves fresh into
  // the record only on success, so on ErrNoRows or any error md stays as it was.
  if (!names.empty()) {
    // The cast lets the shared collector run; it writes to the record only when a named time field
    // has autoNow set.
    collectValues(mi, const_cast<void*>(md), names, false, false, &whereCols, &args);
  } else {
    auto [v, present] = pkValue(mi, md);
    if (!present) return ErrMissPK;
    whereCols.push_back(mi.fields.pk->column);
    args.push_back(std::move(v));
  }
  // "SELECT %s%s%s FROM %s%s%s WHERE %s%s%s = ? %s", built by appending: this is the hot path.
  std::string query;
  query.reserve(mi.quotedColumns.size() + mi.table.size() + 64);
  query += "SELECT ";
  query += mi.quotedColumns;
  query += " FROM `";
  query += mi.table;
  query += "` WHERE `";
  // For example, whereCols {id, ident} give WHERE `id` = ? AND `ident` = ?, with args in the same
  // order.
  for (size_t i = 0; i < whereCols.size(); ++i) {
    if (i) query += "` = ? AND `";
    query += whereCols[i];
  }
  query += "` = ? ";
  if (forUpdate) query += "FOR UPDATE";
  auto row = db().QueryRow(query, args);
  if (!row) return row.error();
  if (!row->has_value()) return ErrNoRows;
  // The row's values are matched to mi.fields.fieldsDB by position, and times are read in the
  // alias's zone.
  setColsValues(mi.fields.fieldsDB, **row, fresh, s_->al->TZ);
  return {};
}

Result<int64_t> Ormer::insert(const ModelInfo& mi, void* md) {
  std::vector<std::string> cols;
  std::vector<sql::Value> values;
  collectValues(mi, md, allColumns(mi), true, false, &cols, &values);
  // This happens when every stored column was skipped, e.g. a model whose only column is an
  // automatic key that is still 0.
  if (cols.empty()) return Error(fmt::format("<Ormer.Insert> model `{}` has no column to insert", mi.fullName));
  std::string marks;
  // One mark per column: three columns give "?, ?, ?".
  for (size_t i = 0; i < cols.size(); ++i) marks += i ? ", ?" : "?";
  std::string query = fmt::format("INSERT INTO {0}{1}{0} ({0}{2}{0}) VALUES ({3})", Q, mi.table, joinColumns(cols, "`, `"), marks);
  auto r = db().Exec(query, values);
  if (!r) return r.error();
  int64_t id = r->last_insert_id;
  // The key is written back only when it is automatic; the returned id is last_insert_id whatever
  // the key's kind.
  if (mi.fields.pk->auto_) mi.fields.pk->access.assign(md, keyOf(*mi.fields.pk, id));
  return id;
}

Result<int64_t> Ormer::update(const ModelInfo& mi, void* md, const std::vector<std::string_view>& names) {
  auto [key, present] = pkValue(mi, md);
  if (!present) return ErrMissPK;
  std::vector<std::string> cols;
  std::vector<sql::Value> values;
  // skipAuto keeps the key out of SET. Without names, every stored column except the automatic key
  // is written.
  collectValues(mi, md, names.empty() ? allColumns(mi) : names, false, true, &cols, &values);
  if (cols.empty()) return Error(fmt::format("<Ormer.Update> model `{}` has no column to update", mi.fullName));
  // The key's value goes last, matching the final ? in WHERE.
  values.push_back(std::move(key));
  // For example, cols {name, age} give SET `name` = ?, `age` = ? WHERE `<pk>` = ?.
  std::string query = fmt::format("UPDATE {0}{1}{0} SET {0}{2}{0} = ? WHERE {0}{3}{0} = ?", Q, mi.table,
                                  joinColumns(cols, "` = ?, `"), mi.fields.pk->column);
  auto r = db().Exec(query, values);
  if (!r) return r.error();
  return r->rows_affected;
}

Result<int64_t> Ormer::del(const ModelInfo& mi, void* md, const std::vector<std::string_view>& names) {
  std::vector<std::string> whereCols;
  std::vector<sql::Value> args;
  if (!names.empty()) {
    // The named stored columns form the WHERE. insert is false here, so an automatic key of 0 is
    // still matched instead of skipped.
    collectValues(mi, md, names, false, false, &whereCols, &args);
  } else {
    auto [v, present] = pkValue(mi, md);
    if (!present) return ErrMissPK;
    whereCols.push_back(mi.fields.pk->column);
    args.push_back(std::move(v));
  }
  std::string query = fmt::format("DELETE FROM {0}{1}{0} WHERE {0}{2}{0} = ?", Q, mi.table, joinColumns(whereCols, "` = ? AND `"));
  auto r = db().Exec(query, args);
  if (!r) return r.error();
  // The key is reset only when a row was deleted, so a later Insert lets the database assign a
  // fresh one.
  if (r->rows_affected > 0 && mi.fields.pk->auto_) mi.fields.pk->access.assign(md, keyOf(*mi.fields.pk, 0));
  return r->rows_affected;
}

QuerySeter Ormer::queryTable(const ModelInfo& mi) { return QuerySeter(&mi, *this); }

QuerySeter Ormer::QueryTable(const char* tableName) { return QueryTable(std::string_view(tableName)); }

QuerySeter Ormer::QueryTable(std::string_view tableName) {
  // The name is snake-cased before the registry lookup, and a name with no registered table is
  // fatal.
  std::string name = snakeString(tableName);
  const ModelInfo* mi = modelByTable(name);
  if (!mi) throw FatalError(fmt::format("<Ormer.QueryTable> table name: `{}` not exists", name));
  return queryTable(*mi);
}

}  // namespace tavro::orm
