#pragma once
// The dynamic value that templates (and the per-request data map) work on.
// Scalars live inline; texts, lists, maps, objects and functions share immutable storage, so a
// copy costs at most one reference-count increment.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace date {
class time_zone;
}

namespace tavro::tmpl {

class Value;
class Object;
using List = std::vector<Value>;
// Text keys in byte order: ranges and printing follow this order.
using Map = std::map<std::string, Value, std::less<>>;
// A host function: receives the evaluated arguments, returns a value, throws to fail.
using Function = std::function<Value(std::span<const Value> args)>;
using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

// Missing is an absent map key (distinct from an explicit Null).
enum class Kind : std::uint8_t { Missing, Null, Bool, Int, Uint, Float, String, Safe, Time, List, Map, Object, Func };
// Kinds of text trusted in one escaping context each.
enum class SafeKind : std::uint8_t { HTML, HTMLAttr, URL, JS, JSStr, CSS, Srcset };

// Thrown by host functions and methods for a failure the template should report.
struct FuncError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Value {
 public:
  Value() = default;  // Null
  Value(std::nullptr_t) {}
  Value(bool b) : kind_(Kind::Bool) { u_.b = b; }
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>, int> = 0>
  Value(T i) : kind_(Kind::Int) { u_.i = i; }
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>, int> = 0>
  Value(T u) : kind_(Kind::Uint) { u_.u = u; }
  Value(double f) : kind_(Kind::Float) { u_.f = f; }
  Value(float f) : Value(static_cast<double>(f)) {}
  Value(std::string s);
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(const char* s) : Value(std::string(s)) {}
  Value(List l);
  Value(Map m);
  Value(std::shared_ptr<const Object> o);
  // A time point shown in `zone` (UTC when null).
  Value(TimePoint t, const date::time_zone* zone = nullptr);

  static Value missing() { Value v; v.kind_ = Kind::Missing; return v; }
  static Value safe(SafeKind k, std::string text);
  static Value html(std::string text) { return safe(SafeKind::HTML, std::move(text)); }
  // A Map that refers to `m` without owning or copying it: valid only while `m` lives unchanged
  // (one execution over a controller's data). The copy-on-write builders copy it first.
  static Value borrowed(const Map& m);
  // A String sharing `text` with its other owners (a cached document): no copy is made.
  static Value shared_text(std::shared_ptr<const std::string> text);
  // The text of `text` (a String or Safe value) trusted as `k`, sharing it; other kinds as
  // safe(k, "").
  static Value trusted(SafeKind k, const Value& text);
  static Value function(Function f);

  Kind kind() const { return kind_; }
  bool is_missing() const { return kind_ == Kind::Missing; }
  bool is_null() const { return kind_ == Kind::Null; }
  // Null or Missing.
  bool is_nil() const { return kind_ == Kind::Null || kind_ == Kind::Missing; }
  bool is_text() const { return kind_ == Kind::String || kind_ == Kind::Safe; }
  // The template notion of truth: false, 0, "", empty list/map, null and missing are false.
  bool truthy() const;

  bool as_bool() const { return u_.b; }
  std::int64_t as_int() const { return u_.i; }
  std::uint64_t as_uint() const { return u_.u; }
  double as_float() const { return u_.f; }
  // Text of a String or Safe value ("" otherwise).
  std::string_view str() const;
  SafeKind safe_kind() const { return safe_; }
  const List& list() const;
  const Map& map() const;
  const Object* object() const;
  std::shared_ptr<const Object> object_ptr() const;
  const Function& func() const;
  TimePoint time() const;
  const date::time_zone* zone() const;

  // Copy-on-write builders for data maps and lists (turn a Null into an empty map/list first).
  Value& set(std::string key, Value v);
  Value& push_back(Value v);
  // Map lookup; Missing when this is not a map or the key is absent.
  Value get(std::string_view key) const;

  // Type name used in error texts ("string", "int", "map[string]interface {}", ...).
  std::string type_name() const;

 private:
  Kind kind_ = Kind::Null;
  SafeKind safe_ = SafeKind::HTML;
  union {
    bool b;
    std::int64_t i;
    std::uint64_t u;
    double f;
  } u_{};
  std::shared_ptr<const void> p_;
};

// One callable method of an object: `arity` arguments (-1: any number).
struct Method {
  std::string name;
  int arity = 0;
  std::function<Value(const Object& self, std::span<const Value> args)> call;
};

// A host object reachable from templates: fields by name, methods from a table.
class Object {
 public:
  virtual ~Object() = default;
  // Name used in error texts ("can't evaluate field X in type T").
  virtual std::string type_name() const = 0;
  // Sets `out` and returns true when the object has a field `name`.
  virtual bool field(std::string_view name, Value& out) const;
  // The method named `name`, or null.
  virtual const Method* method(std::string_view name) const;
  // The printed form; records print as "{v1 v2}".
  virtual void print(std::string& out) const;
  // Field names in order, for printing and JSON (empty when the object has none).
  virtual std::vector<std::string_view> field_names() const { return {}; }
};

// Conversion of a method argument to a host type (throws FuncError on a mismatch).
template <class A>
A from_value(const Value& v);

// A method table built from member functions: add("PageLink", &Paginator::PageLink).
class MethodTable {
 public:
  template <class T, class R, class... A>
  MethodTable& add(std::string name, R (T::*fn)(A...) const);
  MethodTable& add(Method m) {
    methods_.push_back(std::move(m));
    return *this;
  }
  const Method* find(std::string_view name) const {
    for (const auto& m : methods_)
      if (m.name == name) return &m;
    return nullptr;
  }

 private:
  std::vector<Method> methods_;
};

// Host values to Values; defined for scalars, texts, time points, containers, optionals,
// Values themselves, and described records (see describe.h).
template <class T>
Value to_value(const T& v);

namespace detail {
[[noreturn]] void throw_arg_type(const Value& v, const char* want);
template <class T>
struct remove_cvref_t_ {
  using type = std::remove_cv_t<std::remove_reference_t<T>>;
};
}  // namespace detail

template <class A>
A from_value(const Value& v) {
  using T = std::remove_cv_t<std::remove_reference_t<A>>;
  if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.kind() != Kind::Bool) detail::throw_arg_type(v, "bool");
    return v.as_bool();
  } else if constexpr (std::is_integral_v<T>) {
    if (v.kind() == Kind::Int) return static_cast<T>(v.as_int());
    if (v.kind() == Kind::Uint) return static_cast<T>(v.as_uint());
    detail::throw_arg_type(v, "int");
  } else if constexpr (std::is_floating_point_v<T>) {
    if (v.kind() == Kind::Float) return static_cast<T>(v.as_float());
    if (v.kind() == Kind::Int) return static_cast<T>(v.as_int());
    detail::throw_arg_type(v, "float64");
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    if (!v.is_text()) detail::throw_arg_type(v, "string");
    return T(v.str());
  } else {
    static_assert(sizeof(T) == 0, "unsupported method argument type");
  }
}

template <class T, class R, class... A>
MethodTable& MethodTable::add(std::string name, R (T::*fn)(A...) const) {
  Method m;
  m.name = std::move(name);
  m.arity = static_cast<int>(sizeof...(A));
  m.call = [fn](const Object& self, std::span<const Value> args) -> Value {
    const T& obj = dynamic_cast<const T&>(self);
    return [&]<std::size_t... I>(std::index_sequence<I...>) -> Value {
      if constexpr (std::is_void_v<R>) {
        (obj.*fn)(from_value<A>(args[I])...);
        return Value();
      } else {
        return to_value((obj.*fn)(from_value<A>(args[I])...));
      }
    }(std::index_sequence_for<A...>{});
  };
  methods_.push_back(std::move(m));
  return *this;
}

}  // namespace tavro::tmpl

#include "tavro/tmpl/to_value.h"
