#pragma once
// Ormer: the handle for single-record operations; QuerySeter: chainable queries over one model.
// Both are cheap values made per operation. Records are passed by pointer; column lists name
// fields or columns ("Ident" or "ident").
#include <boost/core/type_name.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "tavro/base/error.h"
#include "tavro/orm/condition.h"
#include "tavro/orm/convert.h"
#include "tavro/orm/db_alias.h"
#include "tavro/orm/model_info.h"

namespace tavro::orm {

class QuerySeter;

// The model registered for a record type, or the fatal error "<Ormer> table: `%s` not found...".
const ModelInfo& modelOf(std::type_index type, TypeNameFn typeName);
// The same for QueryTable: "<Ormer.QueryTable> table name: `%s` not exists".
const ModelInfo& modelOfQuery(std::type_index type, TypeNameFn typeName);

// A mapper handle. Copies (a QuerySeter holds one) share one state: the alias and the open
// transaction, if any.
class Ormer {
 public:
  // Selects the alias; statements go through the statement log when Debug is on now. Changing
  // the alias of a handle with an open transaction is a fatal error.
  Error Using(std::string_view name);

  // Starts a transaction on one pooled connection: from here every statement of this handle and
  // its copies goes there, until Commit or Rollback. ErrTxHasBegan when one is open already.
  // When the last copy is dropped with the transaction open, it is rolled back.
  Error Begin();
  // Ends the open transaction (ErrTxDone when there is none); the handle then sends to the pool
  // again, whether the end succeeded or not.
  Error Commit();
  Error Rollback();
  // Begin, then `fn` with this handle, then Commit when it returned no error, else Rollback
  // (also when it throws, which is then raised again). The result: Begin's error, fn's error,
  // or Commit's.
  template <class F>
  Error DoTx(F&& fn) {
    if (Error e = Begin()) return e;
    Error err;
    try {
      err = fn(*this);
    } catch (...) {
      (void)Rollback();
      throw;
    }
    if (err) {
      (void)Rollback();  // the statement's own error says more than one from the rollback
      return err;
    }
    return Commit();
  }
  // Whether a transaction is open.
  bool InTx() const;

  // Reads the row with the record's primary key (or with the given columns' values) and
  // replaces the whole record; ErrNoRows leaves it unchanged.
  template <class T, class... C>
  Error Read(T* md, const C&... cols) {
    return readT(md, false, {std::string_view(cols)...});
  }
  // As Read, with FOR UPDATE.
  template <class T, class... C>
  Error ReadForUpdate(T* md, const C&... cols) {
    return readT(md, true, {std::string_view(cols)...});
  }
  // Inserts the record; an automatic key that is 0 is assigned by the database and written back.
  template <class T>
  Result<int64_t> Insert(T* md) {
    return insert(modelOf(typeid(T), &boost::core::type_name<T>), md);
  }
  // Writes the given columns (all stored ones without names, never the automatic key) by key.
  template <class T, class... C>
  Result<int64_t> Update(T* md, const C&... cols) {
    return update(modelOf(typeid(T), &boost::core::type_name<T>), md, {std::string_view(cols)...});
  }
  // Deletes by key (or by the given columns); the automatic key is reset to 0 when a row went.
  template <class T, class... C>
  Result<int64_t> Delete(T* md, const C&... cols) {
    return del(modelOf(typeid(T), &boost::core::type_name<T>), md, {std::string_view(cols)...});
  }

  // A query set over the model with this table name (snake-cased first, prefix included).
  QuerySeter QueryTable(std::string_view tableName);
  QuerySeter QueryTable(const char* tableName);
  // A query set over the record type's model.
  template <class T>
  QuerySeter QueryTable(const T* model);
  template <class T>
    requires(!std::is_convertible_v<const T&, std::string_view> && !std::is_pointer_v<T>)
  QuerySeter QueryTable(const T& model);

  const alias* Alias() const;
  // The statement target: the open transaction, else the pool (or the statement log over either).
  Querier& db() const;

 private:
  template <class T>
  Error readT(T* md, bool forUpdate, std::vector<std::string_view> cols) {
    const ModelInfo& mi = modelOf(typeid(T), &boost::core::type_name<T>);
    T fresh{};
    if (auto e = read(mi, md, &fresh, cols, forUpdate)) return e;
    *md = std::move(fresh);
    return {};
  }
  QuerySeter queryTable(const ModelInfo& mi);
  Error read(const ModelInfo& mi, const void* md, void* fresh, const std::vector<std::string_view>& cols, bool forUpdate);
  Result<int64_t> insert(const ModelInfo& mi, void* md);
  Result<int64_t> update(const ModelInfo& mi, void* md, const std::vector<std::string_view>& cols);
  Result<int64_t> del(const ModelInfo& mi, void* md, const std::vector<std::string_view>& cols);

  struct Session;
  std::shared_ptr<Session> s_;
};

// Bootstraps the registry and makes a handle on the "default" alias.
Ormer NewOrm();

class QuerySeter {
 public:
  // Adds an AND term / an AND NOT term ("Status", "Title__icontains", "Id__in"...).
  template <class... A>
  QuerySeter Filter(std::string_view expr, const A&... args) const {
    QuerySeter q = *this;
    q.cond_ = cond_.And(expr, args...);
    return q;
  }
  template <class... A>
  QuerySeter Exclude(std::string_view expr, const A&... args) const {
    QuerySeter q = *this;
    q.cond_ = cond_.AndNot(expr, args...);
    return q;
  }
  // Any integer kind; another kind is fatal ("ToInt64 need numeric not `%T`").
  template <class L>
  QuerySeter Limit(const L& limit) const {
    QuerySeter q = *this;
    q.limit_ = toInt64(limit);
    return q;
  }
  template <class L, class O>
  QuerySeter Limit(const L& limit, const O& offset) const {
    QuerySeter q = Limit(limit);
    q.offset_ = toInt64(offset);
    return q;
  }
  template <class O>
  QuerySeter Offset(const O& offset) const {
    QuerySeter q = *this;
    q.offset_ = toInt64(offset);
    return q;
  }
  // "-Field" for descending order.
  template <class... E>
  QuerySeter OrderBy(const E&... exprs) const {
    QuerySeter q = *this;
    q.orders_ = {std::string(std::string_view(exprs))...};
    return q;
  }
  template <class... E>
  QuerySeter GroupBy(const E&... exprs) const {
    QuerySeter q = *this;
    q.groups_ = {std::string(std::string_view(exprs))...};
    return q;
  }
  QuerySeter Distinct() const {
    QuerySeter q = *this;
    q.distinct_ = true;
    return q;
  }
  QuerySeter SetCond(const Condition& cond) const {
    QuerySeter q = *this;
    q.cond_ = cond;
    return q;
  }
  Condition GetCond() const { return cond_; }

  // Reads the rows into a list of records (replacing it when rows came back) or the first row
  // into one record; returns the row count. Columns: the given ones, else all stored ones.
  template <class T, class... C>
  Result<int64_t> All(std::vector<T>* list, const C&... cols) const {
    checkList(typeid(T), &boost::core::type_name<std::vector<T>*>);
    return fillList(list, {std::string_view(cols)...}, [](T&& rec) { return std::move(rec); });
  }
  template <class T, class... C>
  Result<int64_t> All(std::vector<std::shared_ptr<T>>* list, const C&... cols) const {
    checkList(typeid(T), &boost::core::type_name<std::vector<std::shared_ptr<T>>*>);
    return fillList(list, {std::string_view(cols)...}, [](T&& rec) { return std::make_shared<T>(std::move(rec)); });
  }
  template <class T, class... C>
    requires(boost::describe::has_describe_members<T>::value)
  Result<int64_t> All(T* one, const C&... cols) const {
    checkOne(typeid(T), &boost::core::type_name<T*>);
    auto batch = readBatch({std::string_view(cols)...});
    if (!batch) return batch.error();
    if (!batch->rows.empty()) {
      T rec{};
      setColsValues(batch->fields, batch->rows.mutable_row(0), &rec, tz());
      *one = std::move(rec);
    }
    return static_cast<int64_t>(batch->rows.size());
  }
  // Reads one row (the limit of this set becomes 1); ErrNoRows when there is none.
  template <class Out, class... C>
  Error One(Out* out, const C&... cols) {
    limit_ = 1;
    auto n = All(out, cols...);
    if (!n) return n.error();
    if (*n == 0) return ErrNoRows;
    return {};
  }
  // Matching rows (no limit, no order).
  Result<int64_t> Count() const;
  // Count() > 0; an error counts as false.
  bool Exist() const;
  // Selects the matching keys, then deletes those rows by key; fatal without a condition.
  Result<int64_t> Delete() const;

  // The statements a read would send, for inspection.
  const ModelInfo& model() const { return *mi_; }

  struct Batch {
    sql::Rows rows;
    std::vector<FieldInfo*> fields;
  };

 private:
  friend class Ormer;
  QuerySeter(const ModelInfo* mi, Ormer orm) : mi_(mi), orm_(std::move(orm)) {}

  template <class V>
  static int64_t toInt64(const V& v) {
    if constexpr (std::is_integral_v<V> && !std::is_same_v<V, bool>) return static_cast<int64_t>(v);
    else throwNotNumeric(boost::core::type_name<V>());
    return 0;
  }
  [[noreturn]] static void throwNotNumeric(const std::string& typeName);
  void checkList(std::type_index elem, TypeNameFn containerName) const;
  void checkOne(std::type_index elem, TypeNameFn containerName) const;
  Result<Batch> readBatch(const std::vector<std::string_view>& cols) const;
  const date::time_zone* tz() const;

  template <class List, class Make>
  Result<int64_t> fillList(List* list, const std::vector<std::string_view>& cols, Make make) const {
    auto batch = readBatch(cols);
    if (!batch) return batch.error();
    size_t n = batch->rows.size();
    if (n > 0) {
      List fresh;
      fresh.reserve(n);
      for (size_t i = 0; i < n; ++i) {
        typename RecordOf<List>::type rec{};
        setColsValues(batch->fields, batch->rows.mutable_row(i), &rec, tz());
        fresh.push_back(make(std::move(rec)));
      }
      *list = std::move(fresh);
    }
    return static_cast<int64_t>(n);
  }
  template <class L> struct RecordOf;
  template <class T> struct RecordOf<std::vector<T>> { using type = T; };
  template <class T> struct RecordOf<std::vector<std::shared_ptr<T>>> { using type = T; };

  const ModelInfo* mi_ = nullptr;
  Condition cond_;
  int64_t limit_ = 0;
  int64_t offset_ = 0;
  std::vector<std::string> groups_;
  std::vector<std::string> orders_;
  bool distinct_ = false;
  Ormer orm_;
};

template <class T>
QuerySeter Ormer::QueryTable(const T* model) {
  (void)model;
  return queryTable(modelOfQuery(typeid(T), &boost::core::type_name<T>));
}

template <class T>
  requires(!std::is_convertible_v<const T&, std::string_view> && !std::is_pointer_v<T>)
QuerySeter Ormer::QueryTable(const T& model) {
  return QueryTable(&model);
}

}  // namespace tavro::orm
