/*
 * Keeps the process-wide model registry. registerModel turns a record's field declarations into a
 * ModelInfo: it parses each field's orm tag into flags and parameters, derives the column kind and
 * key settings, and indexes the model by table name, full name and type. Registration must come
 * before BootStrap, which only checks that the default database alias exists and then marks the
 * registry done. From then on the maps are not changed, so the lookups read them without the lock.
 * Declaration errors end the process through exitWith, and getColumnDefinition and getDbCreateSQL
 * render the MySQL table and index statements a registered model expects.
 */
#include "tavro/orm/registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>
#include <shared_mutex>

#include "tavro/logs/log.h"
#include "tavro/orm/db_alias.h"
#include "tavro/orm/dialect.h"
#include "tavro/orm/log.h"
#include "tavro/orm/strconv.h"

namespace tavro::orm {
namespace {

// Shared by every registration and lookup. cache, keyed by table name, owns each ModelInfo, while
// the two other maps hold raw pointers to those same objects; entries are added here and not
// removed.
struct _modelCache {
  std::shared_mutex mu;
  std::vector<std::string> orders;
  std::map<std::string, std::unique_ptr<ModelInfo>, std::less<>> cache;
  std::map<std::string, ModelInfo*, std::less<>> cacheByFullName;
  std::map<std::type_index, ModelInfo*> cacheByType;
  // Set once by BootStrap under the exclusive lock. Lookups test it to decide whether to lock at
  // all, and registerModel throws once it is set.
  std::atomic<bool> done{false};
};

_modelCache& modelCache() {
  // A function-local static, so the registry is built on first use whatever order static
  // registrations run in.
  static _modelCache c;
  return c;
}

// Registration and bootstrap failures of the declarations end the process with status 2. The
// bootstrap runs on a request thread while others still serve, so the process ends at once after
// the logs are written out: exit handlers and static destructors must not run under live threads.
[[noreturn]] void exitWith(const std::string& message) {
  std::fwrite(message.data(), 1, message.size(), stdout);
  logs::GetZelLogger().Flush();
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(2);
}

// Lowers ASCII letters only; every other byte, including those of multi-byte UTF-8 sequences,
// passes unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Strips only space, tab, newline and carriage return from both ends.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Bare options recognised by parseStructTag, compared after lowering; "-" makes newFieldInfo skip
// the field.
const std::set<std::string_view> kFlagOptions = {"-", "null", "index", "unique", "pk", "auto", "auto_now", "auto_now_add"};
// Names accepted in name(value) form; a well-formed piece with any other name is dropped without a
// log line.
const std::set<std::string_view> kParamOptions = {"size",    "column",      "default",   "rel",  "reverse", "rel_table",
                                                  "rel_through", "digits", "decimals", "on_delete", "type"};

bool isTimeKind(int t) { return t == TypeDateField || t == TypeDateTimeField || t == TypeTimeField; }
bool isTextKind(int t) {
  return t == TypeVarCharField || t == TypeCharField || t == TypeTextField || t == TypeJSONField || t == TypeJsonbField;
}

// Maps a declared C++ type to its default field kind, or 0 for an unsupported base. A word-sized
// integer is treated as 32-bit, and any width other than 8, 16 or 32 falls to the 64-bit kind.
int kindOfType(const TypeInfo& t) {
  switch (t.base) {
    case TypeInfo::Bool: return TypeBooleanField;
    case TypeInfo::String: return TypeVarCharField;
    case TypeInfo::Timestamp: return TypeDateTimeField;
    case TypeInfo::Float: return TypeFloatField;
    case TypeInfo::Int:
      if (t.word) return TypeIntegerField;
      switch (t.bits) {
        case 8: return TypeBitField;
        case 16: return TypeSmallIntegerField;
        case 32: return TypeIntegerField;
        default: return TypeBigIntegerField;
      }
    case TypeInfo::Uint:
      if (t.word) return TypePositiveIntegerField;
      switch (t.bits) {
        case 8: return TypePositiveBitField;
        case 16: return TypePositiveSmallIntegerField;
        case 32: return TypePositiveIntegerField;
        default: return TypePositiveBigIntegerField;
      }
    default: return 0;
  }
}

// The default, int, int32, int64 and their unsigned forms may be automatic keys.
bool autoKeyType(const TypeInfo& t) {
  return (t.base == TypeInfo::Int || t.base == TypeInfo::Uint) && !t.nullable && (t.word || t.bits == 32 || t.bits == 64);
}

// Width handed to the integer parsers, so a default of 70000 on a small-integer field fails at 16
// bits.
int kindBits(int kind) {
  switch (kind) {
    case TypeBitField:
    case TypePositiveBitField: return 8;
    case TypeSmallIntegerField:
    case TypePositiveSmallIntegerField: return 16;
    case TypeIntegerField:
    case TypePositiveIntegerField: return 32;
    default: return 64;
  }
}

// Checks a default value against the field kind; the parse message on failure.
std::optional<std::string> checkDefault(int kind, const std::string& v) {
  if (kind == TypeBooleanField) {
    bool b;
    return strconv::ParseBool(v, &b);
  }
  // Tested before the signed mask, so a kind matching both parses as unsigned at its width.
  if (kind & IsPositiveIntegerField) {
    uint64_t u;
    return strconv::ParseUint(v, kindBits(kind), &u);
  }
  if (kind & IsIntegerField) {
    int64_t i;
    return strconv::ParseInt(v, kindBits(kind), &i);
  }
  if (kind == TypeFloatField || kind == TypeDecimalField) {
    double d;
    return strconv::ParseFloat(v, &d);
  }
  // Text and the other kinds take any default unchecked.
  return std::nullopt;
}

std::string wrongTag(std::string_view name, std::string_view value, std::string_view msg) {
  return fmt::format("wrong tag format: `{}:\"{}\"`, {}", name, value, msg);
}

// Builds one field; nullptr with an empty message means the field is skipped ("-").
std::unique_ptr<FieldInfo> newFieldInfo(ModelInfo& mi, const FieldDecl& d, std::string& err) {
  StructTag tag = parseStructTag(d.tag);
  // Checked before anything else, so a skipped field is never validated.
  if (tag.attrs.count("-")) return nullptr;
  auto fi = std::make_unique<FieldInfo>();
  auto tagValue = [&](const char* name) -> std::string {
    auto it = tag.tags.find(name);
    return it == tag.tags.end() ? std::string() : it->second;
  };

  std::string rel = tagValue("rel"), reverse = tagValue("reverse");
  // Relation tags are refused even with valid values, so every registered field is a plain column.
  if (!rel.empty()) {
    if (rel == "fk" || rel == "one" || rel == "m2m") err = fmt::format("relation fields are not supported: rel({})", rel);
    else err = wrongTag("rel", rel, "rel only allow these value: fk, one, m2m");
    return nullptr;
  }
  if (!reverse.empty()) {
    if (reverse == "one" || reverse == "many") err = fmt::format("relation fields are not supported: reverse({})", reverse);
    else err = wrongTag("reverse", reverse, "reverse only allow these value: one, many");
    return nullptr;
  }
  // The kind comes from the C++ type and is then refined by tags; a type value that does not
  // apply, such as type(date) on a string field, is ignored.
  int kind = kindOfType(d.type);
  if (kind == 0) {
    err = fmt::format("unsupport field type {}, may be miss setting tag", d.type.name);
    return nullptr;
  }
  std::string type = tagValue("type");
  if (kind == TypeVarCharField) {
    if (type == "char") kind = TypeCharField;
    else if (type == "text") kind = TypeTextField;
    else if (type == "json") kind = TypeJSONField;
    else if (type == "jsonb") kind = TypeJsonbField;
  } else if (kind == TypeFloatField) {
    // Either tag alone turns a floating field into a decimal.
    if (tag.tags.count("digits") || tag.tags.count("decimals")) kind = TypeDecimalField;
  } else if (kind == TypeDateTimeField) {
    if (type == "date") kind = TypeDateField;
  }

  fi->fieldType = kind;
  fi->name = d.name;
  fi->type = d.type;
  fi->access = d.access;
  std::string column = tagValue("column");
  fi->column = column.empty() ? snakeString(d.name) : column;
  fi->fullName = mi.fullName + "." + d.embed + d.name;
  fi->null = tag.attrs.count("null");
  fi->index = tag.attrs.count("index");
  fi->auto_ = tag.attrs.count("auto");
  fi->pk = tag.attrs.count("pk");
  fi->unique = tag.attrs.count("unique");
  // colDefault records that a default tag was present even with an empty value, as in default(),
  // while initial holds only a non-empty value; getColumnDefinition uses the pair to emit DEFAULT
  // '' for quoted kinds.
  fi->colDefault = tag.tags.count("default");
  std::string initial = tagValue("default");
  if (!initial.empty()) fi->initial = initial;
  fi->dbcol = true;

  // TextField takes no size. Without size(n) the column gets 255 and toText is set; size is parsed
  // as a 32-bit integer, so size(abc) fails the field.
  if (kind == TypeVarCharField || kind == TypeCharField || kind == TypeJSONField || kind == TypeJsonbField) {
    if (tag.tags.count("size")) {
      int64_t size = 0;
      if (strconv::ParseInt(tagValue("size"), 32, &size)) {
        err = fmt::format("wrong size value `{}`", tagValue("size"));
        return nullptr;
      }
      fi->size = static_cast<int>(size);
    } else {
      fi->size = 255;
      fi->toText = true;
    }
  } else if (kind == TypeTextField) {
    // Index and unique tags on a text column are dropped without error.
    fi->index = false;
    fi->unique = false;
  } else if (isTimeKind(kind)) {
    // auto_now wins when both time flags are given.
    if (tag.attrs.count("auto_now")) fi->autoNow = true;
    else if (tag.attrs.count("auto_now_add")) fi->autoNowAdd = true;
  } else if (kind == TypeDecimalField) {
    int64_t digits = 0, decimals = 0;
    std::string ds = tagValue("digits"), cs = tagValue("decimals");
    // Both values must fit 8-bit signed integers: digits(10);decimals(2) passes, digits(300)
    // fails.
    if (strconv::ParseInt(ds, 8, &digits) || strconv::ParseInt(cs, 8, &decimals)) {
      err = fmt::format("wrong digits/decimals value {}/{}", ds, cs);
      return nullptr;
    }
    fi->digits = static_cast<int>(digits);
    fi->decimals = static_cast<int>(decimals);
  }

  // auto is refused on any non-integer kind before the narrower key-type check below.
  if (fi->auto_ && !(kind & IsIntegerField)) {
    err = "non-integer type cannot set auto";
    return nullptr;
  }
  // Keys are rendered as PRIMARY KEY by getColumnDefinition, so null, index and unique are
  // cleared; auto also makes the field the primary key.
  if (fi->auto_ || fi->pk) {
    if (fi->auto_) {
      if (!autoKeyType(d.type)) {
        err = fmt::format("auto primary key only support int, int32, int64, uint, uint32, uint64 but found `{}`", d.type.name);
        return nullptr;
      }
      fi->pk = true;
    }
    fi->null = false;
    fi->index = false;
    fi->unique = false;
  }
  // unique wins over index, so getDbCreateSQL emits no separate CREATE INDEX for the field.
  if (fi->unique) fi->index = false;

  // Keys, unique fields and time fields keep no default value, so only the remaining kinds have
  // theirs checked; colDefault is left as it was.
  if (fi->auto_ || fi->pk || fi->unique || isTimeKind(kind)) fi->initial.reset();
  if (fi->initial) {
    if (auto e = checkDefault(kind, *fi->initial)) {
      err = wrongTag("default", *fi->initial, *e);
      return nullptr;
    }
  }
  return fi;
}

// Adds each declared field in declaration order and ends the process on the first error; a name or
// column already present, or a second pk, is an error.
void addModelFields(ModelInfo& mi, const RecordDecl& decl) {
  for (const FieldDecl& d : decl.fields) {
    std::string err;
    auto fi = newFieldInfo(mi, d, err);
    // A null result with no message is a field skipped by "-".
    if (!fi && err.empty()) continue;
    if (fi) {
      if (mi.fields.fields.count(fi->name) || mi.fields.columns.count(fi->column))
        err = fmt::format("duplicate column name: {}", fi->column);
      else if (fi->pk && mi.fields.pk)
        err = "one model must have one pk field only";
    }
    if (!err.empty()) exitWith(fmt::format("field: {}.{}, {}\n", decl.fullName, d.name, err));
    // Reached only with a field, since exitWith does not return.
    fi->mi = &mi;
    fi->fieldIndex = d.index;
    fi->inModel = true;
    FieldInfo* raw = fi.get();
    Fields& f = mi.fields;
    if (raw->pk) f.pk = raw;
    f.columns[raw->column] = raw;
    f.fields[raw->name] = raw;
    // Lower-cased key used by the second lookup of GetByAny.
    f.fieldsLow[lower(raw->name)] = raw;
    f.fieldsByType[raw->fieldType].push_back(raw);
    f.orders.push_back(raw->column);
    if (raw->dbcol) {
      f.dbcols.push_back(raw->column);
      f.fieldsDB.push_back(raw);
    }
    // owned keeps each field alive as long as the model; the index maps above all point into it.
    f.owned.push_back(std::move(fi));
  }
}

}  // namespace

FieldInfo* Fields::GetByName(std::string_view name) const {
  auto it = fields.find(name);
  return it == fields.end() ? nullptr : it->second;
}
FieldInfo* Fields::GetByColumn(std::string_view column) const {
  auto it = columns.find(column);
  return it == columns.end() ? nullptr : it->second;
}
// Tries the exact field name, then the lower-cased name, then the column: for a field Title stored
// in column title_x, "title" is found by the second step.
FieldInfo* Fields::GetByAny(std::string_view name) const {
  if (auto f = GetByName(name)) return f;
  auto it = fieldsLow.find(lower(name));
  if (it != fieldsLow.end()) return it->second;
  return GetByColumn(name);
}

std::string snakeString(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 4);
  bool seenOther = false;  // a byte other than '_' occurred before
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (i > 0 && c >= 'A' && c <= 'Z' && seenOther) out += '_';
    if (c != '_') seenOther = true;
    out += c;
  }
  return lower(out);
}

// Splits on ';', trims and matches each piece as a bare flag or as name(value) whose first ')' is
// its last byte. Names are lowered, values keep their case, and a repeated name keeps its last
// value: "size(64); Null" gives size 64 and the null flag.
StructTag parseStructTag(std::string_view data) {
  StructTag t;
  while (!data.empty()) {
    auto semi = data.find(';');
    std::string_view piece = trim(data.substr(0, semi));
    data = semi == std::string_view::npos ? std::string_view() : data.substr(semi + 1);
    if (piece.empty()) continue;
    std::string low = lower(piece);
    if (kFlagOptions.count(low)) {
      t.attrs[low] = true;
      continue;
    }
    auto open = piece.find('(');
    if (open != std::string_view::npos && open > 0 && piece.find(')') == piece.size() - 1) {
      std::string name = lower(piece.substr(0, open));
      if (kParamOptions.count(name)) t.tags[name] = std::string(piece.substr(open + 1, piece.size() - open - 2));
      continue;
    }
    // Pieces of neither form are only logged at debug level and otherwise ignored.
    DebugLog().Println(fmt::format("unsupport orm tag {}", piece));
  }
  return t;
}

void registerModel(std::string_view prefix, RecordDecl decl) {
  _modelCache& mc = modelCache();
  if (mc.done) throw FatalError("RegisterModelWithPrefix must be run before BootStrap");
  auto mi = std::make_unique<ModelInfo>();
  mi->fullName = decl.fullName;
  // The name is the text after the last "::" and pkg the text before it: "app::Blog" gives Blog
  // and app, and with prefix bb_ and no table name the table is bb_blog.
  auto colon = decl.fullName.rfind("::");
  mi->name = colon == std::string::npos ? decl.fullName : decl.fullName.substr(colon + 2);
  mi->pkg = colon == std::string::npos ? std::string() : decl.fullName.substr(0, colon);
  std::string table = std::string(prefix) + (decl.tableName ? *decl.tableName : snakeString(mi->name));

  // The exclusive lock covers the duplicate checks and the insertion, so two registrations of one
  // name or table cannot both pass.
  std::unique_lock lk(mc.mu);
  if (mc.cacheByFullName.count(mi->fullName))
    exitWith(fmt::format("<orm.RegisterModel> model `{}` repeat register, must be unique\n", mi->fullName));
  if (mc.cache.count(table)) exitWith(fmt::format("<orm.RegisterModel> table name `{}` repeat register, must be unique\n", table));

  mi->type = decl.type;
  addModelFields(*mi, decl);
  // Without a pk tag, the first stored field named id in any case and of an automatic key type
  // becomes an auto primary key.
  if (!mi->fields.pk) {
    for (FieldInfo* f : mi->fields.fieldsDB) {
      if (lower(f->name) == "id" && autoKeyType(f->type)) {
        f->auto_ = true;
        f->pk = true;
        mi->fields.pk = f;
        break;
      }
    }
    if (!mi->fields.pk)
      exitWith(fmt::format("<orm.RegisterModel> `{}` needs a primary key field, default is to use 'id' if not set\n",
                           mi->fullName));
  }
  mi->table = table;
  mi->manual = true;
  // Builds a backquoted, comma-separated list of stored columns, e.g. `id`, `title`.
  for (const auto& c : mi->fields.dbcols) mi->quotedColumns += (mi->quotedColumns.empty() ? "`" : ", `") + c + "`";
  if (decl.engine) mi->engine = *decl.engine;
  mi->indexes = std::move(decl.indexes);
  mi->uniques = std::move(decl.uniques);
  ModelInfo* raw = mi.get();
  mc.cacheByFullName[raw->fullName] = raw;
  mc.cacheByType[raw->type] = raw;
  mc.orders.push_back(table);
  // cache is filled last because mi is moved into it; raw stays valid as the pointer the other
  // maps hold.
  mc.cache[table] = std::move(mi);
}

void BootStrap() {
  _modelCache& mc = modelCache();
  // The unlocked test returns quickly once done; the test under the lock keeps two callers that
  // both passed it from bootstrapping twice.
  if (mc.done) return;
  std::unique_lock lk(mc.mu);
  if (mc.done) return;
  // Relation fields are refused at registration, so completing the registry only needs the
  // default alias.
  if (!findDbAlias("default")) exitWith("must have one register DataBase alias named `default`\n");
  // From here registerModel throws and the lookups stop locking.
  mc.done = true;
}

const ModelInfo* modelByType(std::type_index type) {
  _modelCache& mc = modelCache();
  std::shared_lock lk(mc.mu, std::defer_lock);
  if (!mc.done) lk.lock();  // read-only after bootstrap: no lock needed then
  auto it = mc.cacheByType.find(type);
  return it == mc.cacheByType.end() ? nullptr : it->second;
}

const ModelInfo* modelByTable(std::string_view table) {
  _modelCache& mc = modelCache();
  std::shared_lock lk(mc.mu, std::defer_lock);
  if (!mc.done) lk.lock();
  auto it = mc.cache.find(table);
  return it == mc.cache.end() ? nullptr : it->second.get();
}

const ModelInfo* modelByFullName(std::string_view fullName) {
  _modelCache& mc = modelCache();
  std::shared_lock lk(mc.mu, std::defer_lock);
  if (!mc.done) lk.lock();
  auto it = mc.cacheByFullName.find(fullName);
  return it == mc.cacheByFullName.end() ? nullptr : it->second;
}

// Always takes the shared lock and returns a copy, so callers keep their list even if
// registrations follow.
std::vector<std::string> modelOrders() {
  _modelCache& mc = modelCache();
  std::shared_lock lk(mc.mu);
  return mc.orders;
}

std::string getColumnDefinition(const FieldInfo& fi) {
  // Column types always come from the MySQL dialect's table.
  const dbBaser* d = dialectFor(DRMySQL);
  std::string typ(d->DbType(fi.fieldType));
  if (typ.find("%d") != std::string::npos) {  // printf-style placeholders of the type table
    std::string out;
    int n = 0;
    // Each %d is replaced in turn: for a decimal field the first by digits and later ones by
    // decimals, so decimal(%d, %d) with 10 and 2 gives decimal(10, 2); other kinds put size in
    // every one.
    for (size_t i = 0; i < typ.size(); ++i) {
      if (typ.compare(i, 2, "%d") == 0) {
        out += std::to_string(fi.fieldType == TypeDecimalField ? (n++ ? fi.decimals : fi.digits) : fi.size);
        ++i;
      } else {
        out += typ[i];
      }
    }
    typ = out;
  }
  std::string col = "`" + fi.column + "` " + typ;
  // Key columns return here, so they get no DEFAULT or UNIQUE.
  if (fi.auto_) return col + " AUTO_INCREMENT NOT NULL PRIMARY KEY";
  if (fi.pk) return col + " NOT NULL PRIMARY KEY";
  if (!fi.null) col += " NOT NULL";
  // A TextField and the time kinds never get a DEFAULT clause.
  bool quoted = isTextKind(fi.fieldType) && fi.fieldType != TypeTextField;
  bool numeric = (fi.fieldType & IsIntegerField) || fi.fieldType == TypeFloatField || fi.fieldType == TypeDecimalField;
  if (fi.fieldType != TypeTextField && !isTimeKind(fi.fieldType)) {
    std::optional<std::string> def;
    // With a default tag, quoted kinds always get one, '' when the value is empty, and other kinds
    // only when the value is non-empty. Without the tag a NOT NULL column gets its kind's zero
    // value, with boolean tested first.
    if (fi.colDefault) {
      std::string v = fi.initial.value_or("");
      if (quoted) def = "'" + v + "'";
      else if (!v.empty()) def = v;
    } else if (!fi.null) {
      if (fi.fieldType == TypeBooleanField) def = "FALSE";
      else if (numeric) def = "0";
      else if (fi.fieldType == TypeJSONField || fi.fieldType == TypeJsonbField) def = "'{}'";
      else if (quoted) def = "''";
    }
    if (def) col += " DEFAULT " + *def;
  }
  if (fi.unique) col += " UNIQUE";
  return col;
}

// Builds the CREATE TABLE statement first, with one line per stored field and one UNIQUE
// constraint per declared unique set, then one CREATE INDEX per indexed field and per declared
// index.
std::vector<std::string> getDbCreateSQL(const ModelInfo& mi) {
  std::vector<std::string> columns, indexes;
  for (const FieldInfo* f : mi.fields.fieldsDB) {
    columns.push_back("    " + getColumnDefinition(*f));
    if (f->index) indexes.push_back(fmt::format("CREATE INDEX `{}_{}` ON `{}` (`{}`)", mi.table, f->column, mi.table, f->column));
  }
  // Declared names may be field names in any case or column names; an unknown one throws
  // FatalError and no statement is returned.
  auto resolve = [&](const std::vector<std::string>& names) {
    std::vector<std::string> cols;
    for (const auto& n : names) {
      FieldInfo* f = mi.fields.GetByAny(n);
      if (!f) throw FatalError(fmt::format("cannot find field `{}` for model `{}`", n, mi.fullName));
      cols.push_back(f->column);
    }
    return cols;
  };
  for (const auto& u : mi.uniques) {
    auto cols = resolve(u);
    std::string quotedCols;
    for (const auto& c : cols) quotedCols += (quotedCols.empty() ? "`" : ", `") + c + "`";
    columns.push_back("    UNIQUE (" + quotedCols + ")");
  }
  for (const auto& ix : mi.indexes) {
    auto cols = resolve(ix);
    // The index is named after the table and its columns: table bb_blog with columns title and
    // created gives bb_blog_title_created.
    std::string name = mi.table, quotedCols;
    for (const auto& c : cols) {
      name += "_" + c;
      quotedCols += (quotedCols.empty() ? "`" : ", `") + c + "`";
    }
    indexes.push_back(fmt::format("CREATE INDEX `{}` ON `{}` ({})", name, mi.table, quotedCols));
  }
  std::string create = "CREATE TABLE IF NOT EXISTS `" + mi.table + "` (\n";
  // Every column line but the last ends with a comma.
  for (size_t i = 0; i < columns.size(); ++i) create += columns[i] + (i + 1 < columns.size() ? ",\n" : "\n");
  create += ")";
  if (!mi.engine.empty()) create += " ENGINE=" + mi.engine;
  std::vector<std::string> out{create};
  out.insert(out.end(), indexes.begin(), indexes.end());
  return out;
}

}  // namespace tavro::orm
