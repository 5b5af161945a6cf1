/*
 * Turns a record described with Boost.Describe into a RecordDecl. DescribeRecord calls
 * CollectFields, which walks the public bases first (each as an embedded record, recursively) and
 * then the public members. For each field it records its name, its embedding prefix, its index
 * path, its tag looked up in the owner's OrmTags, and its TypeInfo. For storable member types it
 * also stores the Get and Assign function pointers. Each pointer pair is instantiated for one
 * member pointer; the functions cast an erased pointer to the root record and convert the member
 * to or from sql::Value. The optional table methods are probed at compile time with
 * requires-expressions.
 */
#pragma once
// Turns a record described with BOOST_DESCRIBE_STRUCT into the declarations the model registry
// works from: public fields in declaration order (described bases first, as embedded records),
// their member types, their `orm` tag texts and type-erased accessors.
//
// Tags: a record may declare `static tavro::orm::Tags OrmTags()` listing {field name, tag}, e.g.
// {{"Ident", "unique"}, {"Created", "auto_now_add;type(datetime)"}}. Optional methods on the
// record: `TableName()`, `TableEngine()` (text), `TableIndex()`, `TableUnique()` (lists of lists
// of field or column names).
//
// Stored member types: bool; std::string; signed char/short/int/long (int8..int64);
// long long (the word-size `int`); their unsigned forms; float, double; tavro::orm::Time; and
// std::optional of int64_t, double, bool or std::string (nullable columns).
#include <boost/core/type_name.hpp>
#include <boost/describe.hpp>
#include <boost/mp11.hpp>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "tavro/orm/model_info.h"

namespace tavro::orm {

using Tags = std::vector<std::pair<std::string_view, std::string_view>>;

// One declared field of a record, before the registry's rules are applied.
struct FieldDecl {
  std::string name;
  std::string embed;  // embedding path ("Base." for a field of a described base), "" otherwise
  // Position path from the root. Within one owner, bases and members share one counter, bases
  // first. For a record with one base and two members, the base takes 0 and the members take 1 and
  // 2. The base's own fields get paths such as {0, 1}.
  std::vector<int> index;
  std::string tag;
  TypeInfo type;
  FieldAccess access;
};

struct RecordDecl {
  std::string fullName;
  // std::type_index has no default constructor, so the field starts as void until DescribeRecord
  // stores typeid(T).
  std::type_index type = typeid(void);
  std::vector<FieldDecl> fields;
  std::optional<std::string> tableName;
  std::optional<std::string> engine;
  std::vector<std::vector<std::string>> indexes;
  std::vector<std::vector<std::string>> uniques;
};

namespace detail {

// Lets ToValue and FromValue treat std::optional members as nullable wrappers around their value
// type.
template <class M> struct is_optional : std::false_type {};
template <class M> struct is_optional<std::optional<M>> : std::true_type {};

// Maps a member type to its TypeInfo. Only long long and unsigned long long set the third flag,
// and their names are "int" and "uint". The other integers get their width from sizeof: short
// gives {Int, 16, ..., "int16"}. Any unlisted type becomes Unsupported and carries its type name
// as text.
template <class M>
TypeInfo TypeOf() {
  using T = TypeInfo;
  if constexpr (std::is_same_v<M, bool>) return {T::Bool, 0, false, false, "bool"};
  else if constexpr (std::is_same_v<M, std::string>) return {T::String, 0, false, false, "string"};
  else if constexpr (std::is_same_v<M, Time>) return {T::Timestamp, 0, false, false, "Time"};
  else if constexpr (std::is_same_v<M, float>) return {T::Float, 32, false, false, "float32"};
  else if constexpr (std::is_same_v<M, double>) return {T::Float, 64, false, false, "float64"};
  else if constexpr (std::is_same_v<M, long long>) return {T::Int, 64, true, false, "int"};
  else if constexpr (std::is_same_v<M, unsigned long long>) return {T::Uint, 64, true, false, "uint"};
  else if constexpr (std::is_same_v<M, signed char> || std::is_same_v<M, short> || std::is_same_v<M, int> ||
                     std::is_same_v<M, long>)
    return {T::Int, int(sizeof(M) * 8), false, false, "int" + std::to_string(sizeof(M) * 8)};
  else if constexpr (std::is_same_v<M, unsigned char> || std::is_same_v<M, unsigned short> ||
                     std::is_same_v<M, unsigned int> || std::is_same_v<M, unsigned long>)
    return {T::Uint, int(sizeof(M) * 8), false, false, "uint" + std::to_string(sizeof(M) * 8)};
  else if constexpr (std::is_same_v<M, std::optional<int64_t>>) return {T::Int, 64, false, true, "NullInt64"};
  else if constexpr (std::is_same_v<M, std::optional<double>>) return {T::Float, 64, false, true, "NullFloat64"};
  else if constexpr (std::is_same_v<M, std::optional<bool>>) return {T::Bool, 0, false, true, "NullBool"};
  else if constexpr (std::is_same_v<M, std::optional<std::string>>) return {T::String, 0, false, true, "NullString"};
  else return {T::Unsupported, 0, false, false, std::string(boost::core::type_name<M>())};
}

// Lists the same types that TypeOf maps to a known kind. Members whose types are not listed get no
// accessors.
template <class M>
inline constexpr bool kStorable =
    std::is_same_v<M, bool> || std::is_same_v<M, std::string> || std::is_same_v<M, Time> ||
    std::is_same_v<M, float> || std::is_same_v<M, double> || std::is_same_v<M, long long> ||
    std::is_same_v<M, unsigned long long> || std::is_same_v<M, signed char> || std::is_same_v<M, short> ||
    std::is_same_v<M, int> || std::is_same_v<M, long> || std::is_same_v<M, unsigned char> ||
    std::is_same_v<M, unsigned short> || std::is_same_v<M, unsigned int> || std::is_same_v<M, unsigned long> ||
    std::is_same_v<M, std::optional<int64_t>> || std::is_same_v<M, std::optional<double>> ||
    std::is_same_v<M, std::optional<bool>> || std::is_same_v<M, std::optional<std::string>>;

// A 32-bit float goes through its shortest decimal text so that 0.1f is sent as 0.1.
inline double WidenFloat(float f) {
  // A float widened directly would send 0.100000001490116… for 0.1f. to_chars writes the shortest
  // text that reads back as the float ("0.1"), and strtod then parses that text as the double 0.1.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  return std::strtod(std::string(buf, r.ptr).c_str(), nullptr);
}

template <class M>
sql::Value ToValue(const M& m) {
  // An empty optional yields a default-constructed Value. An engaged one recurses on its contents,
  // so std::optional<double> is sent exactly like double.
  if constexpr (is_optional<M>::value) return m ? ToValue(*m) : sql::Value();
  else if constexpr (std::is_same_v<M, float>) return sql::Value(WidenFloat(m));
  else return sql::Value(m);
}

template <class M>
void FromValue(M& m, sql::Value& v) {
  // A null value resets the member to M{}: zero, false, an empty string or an empty optional.
  // Otherwise a value of a kind the branch does not accept leaves the member unchanged.
  if (v.is_null()) {
    m = M{};
    return;
  }
  // Null was handled above, so this branch always leaves the optional engaged. If the value's kind
  // does not match, the optional holds a default inner value.
  if constexpr (is_optional<M>::value) {
    typename M::value_type inner{};
    FromValue(inner, v);
    m = std::move(inner);
  } else if constexpr (std::is_same_v<M, std::string>) {
    // The text is moved out of the value's storage; this is why v is taken by non-const reference.
    if (auto p = std::get_if<std::string>(&v.storage())) m = std::move(*p);
  } else if constexpr (std::is_same_v<M, bool> || std::is_same_v<M, Time>) {
    if (auto p = v.get_if<M>()) m = *p;
  } else if constexpr (std::is_floating_point_v<M>) {
    if (auto p = v.get_if<double>()) m = static_cast<M>(*p);
  } else if constexpr (std::is_integral_v<M>) {
    // Accepts either signed or unsigned 64-bit storage and converts with static_cast. For example,
    // 300 stored into an unsigned char becomes 44.
    if (auto p = v.get_if<int64_t>()) m = static_cast<M>(*p);
    else if (auto q = v.get_if<uint64_t>()) m = static_cast<M>(*q);
  }
}

// r points to the whole Root record. Casting it to Root and binding that to Owner applies the
// base-class adjustment, so members of described bases are read at the right address.
template <class Root, class Owner, class M, M Owner::*MP>
sql::Value Get(const void* r) {
  const Owner& o = *static_cast<const Root*>(r);
  return ToValue(o.*MP);
}

template <class Root, class Owner, class M, M Owner::*MP>
void Assign(void* r, sql::Value&& v) {
  Owner& o = *static_cast<Root*>(r);
  FromValue(o.*MP, v);
}

// Declared only. It is used inside decltype to recover the member type from a member pointer.
template <class M, class Owner>
M MemberTypeOf(M Owner::*);

// Returns the first tag listed for the field name, or "" when the record has no OrmTags or no
// entry for the field. CollectFields passes the owner type, so a base's fields use the base's own
// tags.
template <class T>
std::string TagOf(std::string_view field) {
  if constexpr (requires { T::OrmTags(); }) {
    for (const auto& [name, tag] : T::OrmTags())
      if (name == field) return std::string(tag);
  }
  return {};
}

template <class Root, class Owner>
void CollectFields(RecordDecl& out, std::vector<int> path, const std::string& embed) {
  int position = 0;
  boost::mp11::mp_for_each<boost::describe::describe_bases<Owner, boost::describe::mod_public>>([&](auto B) {
    using Base = typename decltype(B)::type;
    std::vector<int> sub = path;
    sub.push_back(position++);
    // Strips the namespace qualification, so "app::Base" gives the prefix "Base.". A base of a
    // base accumulates a prefix such as "Outer.Inner.".
    std::string name(boost::core::type_name<Base>());
    if (auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
    CollectFields<Root, Base>(out, sub, embed + name + ".");
  });
  boost::mp11::mp_for_each<boost::describe::describe_members<Owner, boost::describe::mod_public>>([&](auto D) {
    using M = decltype(MemberTypeOf(D.pointer));
    FieldDecl f;
    f.name = D.name;
    f.embed = embed;
    f.index = path;
    f.index.push_back(position++);
    f.tag = TagOf<Owner>(D.name);
    f.type = TypeOf<M>();
    // Fields of other types are still recorded with an Unsupported type and null accessors, so the
    // registry sees them.
    if constexpr (kStorable<M>) {
      f.access.get = &Get<Root, Owner, M, D.pointer>;
      f.access.assign = &Assign<Root, Owner, M, D.pointer>;
    }
    out.fields.push_back(std::move(f));
  });
}

}  // namespace detail

// The declarations of record type T; `instance` answers the optional table methods.
template <class T>
RecordDecl DescribeRecord(const T& instance) {
  static_assert(boost::describe::has_describe_members<T>::value,
                "describe the record with BOOST_DESCRIBE_STRUCT before registering it");
  RecordDecl d;
  d.fullName = std::string(boost::core::type_name<T>());
  d.type = typeid(T);
  detail::CollectFields<T, T>(d, {}, "");
  // Each optional method is used only if it exists and returns something convertible to text.
  // Otherwise the optional stays empty.
  if constexpr (requires { { instance.TableName() } -> std::convertible_to<std::string>; })
    d.tableName = std::string(instance.TableName());
  if constexpr (requires { { instance.TableEngine() } -> std::convertible_to<std::string>; })
    d.engine = std::string(instance.TableEngine());
  // Copies any list of lists of string-like items into vectors of std::string.
  auto lists = [](const auto& src) {
    std::vector<std::vector<std::string>> out;
    for (const auto& inner : src) out.emplace_back(inner.begin(), inner.end());
    return out;
  };
  if constexpr (requires { instance.TableIndex(); }) d.indexes = lists(instance.TableIndex());
  if constexpr (requires { instance.TableUnique(); }) d.uniques = lists(instance.TableUnique());
  return d;
}

}  // namespace tavro::orm
