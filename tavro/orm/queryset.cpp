/*
 * Turns a QuerySeter's condition, grouping, ordering, limit and column list into SELECT, COUNT and
 * DELETE statements and runs them through the handle's db(). A SqlBuilder is made per call from
 * the model, the alias's dialect and the alias's time zone. condSQL, groupSQL and orderSQL return
 * fragments that end in a space, or are empty, so they concatenate directly, and limitSQL comes
 * last. condSQL appends bind values to params in the same order as its ? marks. Every column is
 * written as T0.`col`, so each statement gives its table the alias T0.
 */
#include <fmt/format.h>

#include <set>

#include "tavro/orm/dialect.h"
#include "tavro/orm/log.h"
#include "tavro/orm/ormer.h"

namespace tavro::orm {
namespace {

// A last __ segment is read as an operator only if it is in this set: "Title__icontains" splits
// into the field Title and the operator icontains, while a plain "Title" uses exact.
const std::set<std::string_view> kOperators = {"exact", "iexact", "contains", "icontains", "gt", "gte",
                                               "lt", "lte", "eq", "nq", "ne", "startswith", "endswith",
                                               "istartswith", "iendswith", "in", "between", "isnull"};

bool isTimeKind(int t) { return t == TypeDateField || t == TypeDateTimeField || t == TypeTimeField; }

// Rejoins the split parts for error text, e.g. {"User","Name"} gives User__Name.
std::string joinExprs(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "__" : "") + parts[i];
  return out;
}

// The type name of an argument, for the isnull message.
std::string argTypeName(const sql::Value& v) {
  if (v.is_null()) return "<nil>";
  if (v.is<int64_t>()) return "int64";
  if (v.is<uint64_t>()) return "uint64";
  if (v.is<double>()) return "float64";
  if (v.is<std::string>()) return "string";
  if (v.is<Time>()) return "Time";
  // Any kind not matched above is reported as bool.
  return "bool";
}

struct SqlBuilder {
  const ModelInfo& mi;
  const dbBaser& dialect;
  const date::time_zone* tz;

  FieldInfo* field(const std::vector<std::string>& parts) const {
    // Only single-part expressions resolve, so a path such as "User__Name" is fatal.
    FieldInfo* fi = parts.size() == 1 ? mi.fields.GetByAny(parts[0]) : nullptr;
    if (!fi) throw FatalError(fmt::format("unknown field/column name `{}`", joinExprs(parts)));
    return fi;
  }

  // Timestamps, and texts on timestamp fields, become wall-time text of the alias's zone.
  sql::Value flatParam(const FieldInfo& fi, const sql::Value& v) const {
    // Date fields are formatted without the time part.
    bool dateOnly = fi.fieldType == TypeDateField;
    if (auto t = v.get_if<Time>()) return formatTimeText(*t, tz, dateOnly);
    // Text on a time field is parsed in the alias's zone and reformatted; text that fails to parse
    // is bound unchanged.
    if (auto s = v.get_if<std::string>(); s && isTimeKind(fi.fieldType)) {
      if (auto t = parseTimeText(*s, tz, nullptr)) return formatTimeText(*t, tz, dateOnly);
    }
    return v;
  }

  std::string operatorSQL(const FieldInfo& fi, std::string_view op, const std::vector<sql::Value>& raw,
                          std::vector<sql::Value>& params) const {
    // Every operator needs an argument, isnull included.
    if (raw.empty()) throw FatalError(fmt::format("operator `{}` need at least one args", op));
    std::vector<sql::Value> ps;
    ps.reserve(raw.size());
    // Time conversion runs before any operator handling, so each element of an in or between list
    // is converted.
    for (const auto& v : raw) ps.push_back(flatParam(fi, v));
    std::string sql;
    if (op == "in") {
      sql = "IN (";
      // For example, three args give IN (?, ?, ?).
      for (size_t i = 0; i < ps.size(); ++i) sql += i ? ", ?" : "?";
      sql += ")";
    } else if (op == "between") {
      if (ps.size() != 2) throw FatalError(fmt::format("operator `{}` need 2 args not {}", op, ps.size()));
      sql = "BETWEEN ? AND ?";
    } else {
      if (ps.size() > 1) throw FatalError(fmt::format("operator `{}` need 1 args not {}", op, ps.size()));
      sql = std::string(dialect.OperatorSQL(op));
      // exact with NULL becomes IS NULL and binds nothing, because = NULL matches no row in SQL.
      if (op == "exact" && ps[0].is_null()) {
        sql = "IS NULL";
        ps.clear();
      } else if (op == "isnull") {
        // isnull takes a bool: true gives IS NULL, false gives IS NOT NULL, and the argument is
        // not bound.
        auto b = ps[0].get_if<bool>();
        if (!b) throw FatalError(fmt::format("operator `{}` need a bool value not `{}`", op, argTypeName(ps[0])));
        sql = *b ? "IS NULL" : "IS NOT NULL";
        ps.clear();
      } else if (op == "iexact" || op == "contains" || op == "icontains" || op == "startswith" || op == "endswith" ||
                 op == "istartswith" || op == "iendswith") {
        // Arguments that are not text are turned into text with LogArgText before the pattern is
        // built.
        std::string text = ps[0].is<std::string>() ? ps[0].get<std::string>() : LogArgText(ps[0]);
        std::string esc;
        for (char c : text) {
          // Only % is escaped, with a backslash: contains "50%" binds %50\%%.
          if (c == '%') esc += '\\';
          esc += c;
        }
        if (op == "contains" || op == "icontains") esc = "%" + esc + "%";
        else if (op == "startswith" || op == "istartswith") esc += "%";
        else if (op == "endswith" || op == "iendswith") esc = "%" + esc;
        ps[0] = std::move(esc);
      }
    }
    // Values are appended after this term's checks, in the order of its ? marks.
    for (auto& p : ps) params.push_back(std::move(p));
    return sql;
  }

  std::string condSQL(const Condition& cond, bool sub, std::vector<sql::Value>& params) const {
    std::string where;
    const auto& terms = cond.params();
    for (size_t i = 0; i < terms.size(); ++i) {
      const auto& p = terms[i];
      // The first term gets no connector, and later ones use their own isOr flag, so the terms
      // come out flat and SQL's precedence applies among them.
      if (i > 0) where += p.isOr ? "OR " : "AND ";
      if (p.isNot) where += "NOT ";
      if (p.isCond) {
        // A nested Condition is built with sub set, so it gets no WHERE, and it is then wrapped in
        // parentheses.
        std::string inner = condSQL(*p.cond, true, params);
        if (!inner.empty()) where += "( " + inner + ") ";
        continue;
      }
      std::vector<std::string> exprs = p.exprs;
      std::string op = "exact";
      // The size check lets a field whose name matches an operator, e.g. "in", still be used on
      // its own.
      if (exprs.size() > 1 && kOperators.count(exprs.back())) {
        op = exprs.back();
        exprs.pop_back();
      }
      FieldInfo* fi = field(exprs);
      std::string sql = operatorSQL(*fi, op, p.args, params);
      where += fmt::format("T0.`{}` {} ", fi->column, sql);
    }
    // WHERE is added only at the top level, and only when some term produced text.
    if (!sub && !where.empty()) where = "WHERE " + where;
    return where;
  }

  std::string orderSQL(const std::vector<std::string>& orders) const {
    if (orders.empty()) return "";
    std::string items;
    for (const auto& o : orders) {
      std::string_view e = o;
      if (e.empty()) throw FatalError("order expression cannot be empty");
      std::string_view dir = "ASC";
      // A leading '-' switches to DESC: "-Created" sorts Created's column DESC.
      if (e.front() == '-') {
        dir = "DESC";
        e.remove_prefix(1);
      }
      std::vector<std::string> parts;
      // Splits on __ the same way as filter expressions, so a multi-part order is fatal in
      // field().
      for (;;) {
        auto sep = e.find("__");
        parts.emplace_back(e.substr(0, sep));
        if (sep == std::string_view::npos) break;
        e = e.substr(sep + 2);
      }
      FieldInfo* fi = field(parts);
      items += fmt::format("{}T0.`{}` {}", items.empty() ? "" : ", ", fi->column, dir);
    }
    return "ORDER BY " + items + " ";
  }

  std::string groupSQL(const std::vector<std::string>& groups) const {
    if (groups.empty()) return "";
    std::string items;
    for (const auto& g : groups) {
      std::vector<std::string> parts;
      std::string_view e = g;
      for (;;) {
        auto sep = e.find("__");
        parts.emplace_back(e.substr(0, sep));
        if (sep == std::string_view::npos) break;
        e = e.substr(sep + 2);
      }
      items += fmt::format("{}T0.`{}`", items.empty() ? "" : ", ", field(parts)->column);
    }
    return "GROUP BY " + items + " ";
  }

  std::string limitSQL(int64_t limit, int64_t offset) const {
    // 0 means unset and becomes DefaultRowsLimit; a negative limit means no limit.
    if (limit == 0) limit = DefaultRowsLimit;
    if (limit < 0) {
      // With no limit but an offset, the dialect's MaxLimit is sent as the LIMIT, and a MaxLimit
      // of 0 sends OFFSET alone.
      if (offset > 0) {
        uint64_t max = dialect.MaxLimit();
        if (max == 0) return fmt::format("OFFSET {}", offset);
        return fmt::format("LIMIT {} OFFSET {}", max, offset);
      }
      return "";
    }
    // For example, limit 10 with offset 20 gives LIMIT 10 OFFSET 20; an offset of 0 or below
    // leaves OFFSET out.
    if (offset <= 0) return fmt::format("LIMIT {}", limit);
    return fmt::format("LIMIT {} OFFSET {}", limit, offset);
  }
};

}  // namespace

void QuerySeter::throwNotNumeric(const std::string& typeName) {
  throw FatalError(fmt::format("ToInt64 need numeric not `{}`", typeName));
}

void QuerySeter::checkList(std::type_index elem, TypeNameFn containerName) const {
  // The element type must equal the model's type exactly, so a record of another registered model
  // is fatal.
  if (elem != mi_->type)
    throw FatalError(fmt::format("wrong object type `{}` for rows scan, need *[]*{} or *[]{}", containerName(),
                                 mi_->fullName, mi_->fullName));
}

void QuerySeter::checkOne(std::type_index elem, TypeNameFn containerName) const {
  if (elem != mi_->type)
    throw FatalError(fmt::format("wrong object type `{}` for rows scan, need *{}", containerName(), mi_->fullName));
}

// Assumes the handle has an alias; readBatch, Count and Delete rely on that too.
const date::time_zone* QuerySeter::tz() const { return orm_.Alias()->TZ; }

Result<QuerySeter::Batch> QuerySeter::readBatch(const std::vector<std::string_view>& cols) const {
  SqlBuilder b{*mi_, *orm_.Alias()->DbBaser, tz()};
  Batch batch;
  // Without columns, every stored field is selected in fieldsDB order; named columns are selected
  // and scanned in the order given.
  if (cols.empty()) {
    batch.fields = mi_->fields.fieldsDB;
  } else {
    for (std::string_view c : cols) {
      FieldInfo* fi = mi_->fields.GetByAny(c);
      if (!fi) throw FatalError(fmt::format("wrong field/column name `{}`", c));
      batch.fields.push_back(fi);
    }
  }
  std::string sels;
  for (size_t i = 0; i < batch.fields.size(); ++i) sels += fmt::format("{}T0.`{}`", i ? ", " : "", batch.fields[i]->column);
  std::vector<sql::Value> args;
  std::string where = b.condSQL(cond_, false, args);
  // For example: SELECT T0.`id`, T0.`name` FROM `blog` T0 WHERE T0.`id` IN (?, ?) ORDER BY T0.`id`
  // DESC LIMIT 10.
  std::string query = fmt::format("{} {} FROM `{}` T0 {}{}{}{}", distinct_ ? "SELECT DISTINCT" : "SELECT", sels, mi_->table,
                                  where, b.groupSQL(groups_), b.orderSQL(orders_), b.limitSQL(limit_, offset_));
  auto rows = orm_.db().Query(query, args);
  if (!rows) return rows.error();
  batch.rows = std::move(*rows);
  return batch;
}

Result<int64_t> QuerySeter::Count() const {
  SqlBuilder b{*mi_, *orm_.Alias()->DbBaser, tz()};
  std::vector<sql::Value> args;
  std::string where = b.condSQL(cond_, false, args);
  std::string group = b.groupSQL(groups_);
  std::string query = fmt::format("SELECT COUNT(*) FROM `{}` T0 {}{}", mi_->table, where, group);
  // With GROUP BY, COUNT(*) would give one count per group, so the grouped query is wrapped and
  // its rows are counted.
  if (!group.empty()) query = fmt::format("SELECT COUNT(*) FROM ({}) AS T", query);
  auto row = orm_.db().QueryRow(query, args);
  if (!row) return row.error();
  if (!row->has_value() || (*row)->empty()) return ErrNoRows;
  const sql::Value& v = (**row)[0];
  // The count may come back signed, unsigned or as text; any other kind gives 0.
  if (auto i = v.get_if<int64_t>()) return *i;
  if (auto u = v.get_if<uint64_t>()) return static_cast<int64_t>(*u);
  if (auto s = v.get_if<std::string>()) return static_cast<int64_t>(std::stoll(*s));
  return int64_t{0};
}

bool QuerySeter::Exist() const {
  auto n = Count();
  // A failed Count reads as false.
  return n.ok() && *n > 0;
}

Result<int64_t> QuerySeter::Delete() const {
  // An empty condition is fatal, so a bare Delete never reaches the table.
  if (cond_.IsEmpty()) throw FatalError("delete operation cannot execute without condition");
  SqlBuilder b{*mi_, *orm_.Alias()->DbBaser, tz()};
  const FieldInfo& pk = *mi_->fields.pk;
  std::vector<sql::Value> args;
  std::string where = b.condSQL(cond_, false, args);
  // Keys are selected first, so the DELETE names rows only by primary key; no limit, order or
  // grouping applies to this select.
  std::string select = fmt::format("SELECT T0.`{}` FROM `{}` T0 {}", pk.column, mi_->table, where);
  auto rows = orm_.db().Query(select, args);
  if (!rows) return rows.error();
  std::vector<sql::Value> keys;
  keys.reserve(rows->size());
  for (size_t i = 0; i < rows->size(); ++i) {
    sql::Value key;
    // Each key is converted to its field's form before binding, and a conversion error returns
    // before anything is deleted.
    if (auto e = convertValueFromDB(pk, (*rows)[i][0], tz(), &key)) return e;
    keys.push_back(std::move(key));
  }
  // When no rows match, no DELETE is sent.
  if (keys.empty()) return int64_t{0};
  std::string marks;
  for (size_t i = 0; i < keys.size(); ++i) marks += i ? ", ?" : "?";
  std::string del = fmt::format("DELETE FROM `{}` WHERE `{}` IN ({})", mi_->table, pk.column, marks);
  auto r = orm_.db().Exec(del, keys);
  if (!r) return r.error();
  return r->rows_affected;
}

}  // namespace tavro::orm
