#pragma once
// The model registry: record types registered at start-up, completed once by BootStrap.
#include <map>
#include <type_traits>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "tavro/orm/describe.h"
#include "tavro/orm/model_info.h"

namespace tavro::orm {

// Registers one model from its declarations. Failures of the declarations print their message
// on standard output and end the process with status 2. Use RegisterModelWithPrefix.
void registerModel(std::string_view prefix, RecordDecl decl);

// Registers each record type in argument order with `prefix` in front of its table name, e.g.
// RegisterModelWithPrefix("bb_", Catalog{}, Blog{}). Each argument is an instance (or a pointer
// to one, not kept) that answers the optional table methods. Fatal once bootstrapped.
template <class T>
const T& recordInstance(const T& model) {
  return model;
}
template <class T>
const T& recordInstance(const T* model) {
  static_assert(!std::is_pointer_v<T>,
                "<orm.RegisterModel> only allow ptr model struct, it looks you use two reference to the struct");
  return *model;
}
template <class T>
const T& recordInstance(T* model) {
  return recordInstance(static_cast<const T*>(model));
}
template <class... T>
void RegisterModelWithPrefix(std::string_view prefix, const T&... models) {
  (registerModel(prefix, DescribeRecord(recordInstance(models))), ...);
}
template <class... T>
void RegisterModel(const T&... models) {
  RegisterModelWithPrefix("", models...);
}

// Completes the registry once (needs the "default" alias); later calls do nothing.
void BootStrap();

// "BlogContent" -> "blog_content"; every upper-case letter starts a new word.
std::string snakeString(std::string_view s);

// The options of an `orm` tag: flags ("null", "pk"...) and name(value) parameters.
struct StructTag {
  std::map<std::string, bool> attrs;
  std::map<std::string, std::string> tags;
};
StructTag parseStructTag(std::string_view data);

// Lookups (after registration).
const ModelInfo* modelByType(std::type_index type);
const ModelInfo* modelByTable(std::string_view table);
const ModelInfo* modelByFullName(std::string_view fullName);
// Table names in registration order.
std::vector<std::string> modelOrders();

// The table definition each model expects (CREATE TABLE and CREATE INDEX statements): the
// contract for the schema that is created outside the system.
std::vector<std::string> getDbCreateSQL(const ModelInfo& mi);
// The column definition of one stored field, e.g. "`ident` varchar(255) NOT NULL DEFAULT '' UNIQUE".
std::string getColumnDefinition(const FieldInfo& fi);

}  // namespace tavro::orm
