#pragma once
// Descriptions of registered models and their fields, built at registration, read-only after
// bootstrap.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "tavro/orm/types.h"
#include "tavro/sql/value.h"

namespace tavro::orm {

// Names a record type in an error text (&boost::core::type_name<T>). Called only when the text is
// made: demangling costs more than the look-up that might fail.
using TypeNameFn = std::string (*)();

// What a C++ member type is, as far as storing it goes.
struct TypeInfo {
  enum Base { Unsupported, Bool, Int, Uint, Float, String, Timestamp } base = Unsupported;
  int bits = 0;            // integers and floats: 8/16/32/64
  bool word = false;       // `long long`/`unsigned long long`: the platform's word-size integer
  bool nullable = false;   // std::optional<...>
  std::string name;        // type name in messages: "int8", "string", "Time", "NullInt64"...
};

// Type-erased access to one member of a record (through its embedding bases).
struct FieldAccess {
  // The value as sent to the database before kind rules (NULL for an empty optional).
  sql::Value (*get)(const void* record) = nullptr;
  // Stores a value already converted to the member's form (bool, int64, uint64, double, string,
  // Time; NULL empties the member).
  void (*assign)(void* record, sql::Value&& canonical) = nullptr;
};

struct ModelInfo;

struct FieldInfo {
  ModelInfo* mi = nullptr;
  std::vector<int> fieldIndex;
  int fieldType = 0;
  bool dbcol = false;
  bool inModel = false;
  std::string name;
  std::string fullName;
  std::string column;
  TypeInfo type;
  FieldAccess access;
  bool auto_ = false;
  bool pk = false;
  bool null = false;
  bool index = false;
  bool unique = false;
  bool colDefault = false;
  std::optional<std::string> initial;
  int size = 0;
  bool toText = false;
  bool autoNow = false;
  bool autoNowAdd = false;
  int digits = 0;
  int decimals = 0;
  std::string onDelete;
};

struct Fields {
  FieldInfo* pk = nullptr;
  std::map<std::string, FieldInfo*, std::less<>> columns;
  std::map<std::string, FieldInfo*, std::less<>> fields;
  std::map<std::string, FieldInfo*, std::less<>> fieldsLow;
  std::map<int, std::vector<FieldInfo*>> fieldsByType;
  std::vector<FieldInfo*> fieldsDB;
  std::vector<std::string> orders;
  std::vector<std::string> dbcols;
  std::vector<std::unique_ptr<FieldInfo>> owned;

  // By field name, then lower-cased field name, then column name.
  FieldInfo* GetByAny(std::string_view name) const;
  FieldInfo* GetByName(std::string_view name) const;
  FieldInfo* GetByColumn(std::string_view column) const;
};

struct ModelInfo {
  std::string pkg;       // "models" for models::Blog
  std::string name;      // "Blog"
  std::string fullName;  // "models::Blog"
  std::string table;     // "bb_blog"
  std::type_index type = typeid(void);
  Fields fields;
  bool manual = false;
  // Optional table methods of the record.
  std::string engine;
  std::vector<std::vector<std::string>> indexes;
  std::vector<std::vector<std::string>> uniques;
  // "`id`, `ident`, ..." of the stored columns, made once at registration.
  std::string quotedColumns;
};

}  // namespace tavro::orm
