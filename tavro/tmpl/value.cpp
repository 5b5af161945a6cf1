/*
 * Implements Value's constructors, accessors and copy-on-write builders, plus the default Object
 * behaviour. Storage for every non-scalar kind sits in the type-erased p_. Each accessor checks
 * kind_ before casting it, and returns a shared empty string, list, map or function otherwise, so
 * a Value of any kind can be read without testing it first.
 */
#include "tavro/tmpl/value.h"

#include "tavro/tmpl/print.h"

namespace tavro::tmpl {

namespace {
// Accessors return references to these for other kinds, so they must live for the whole program.
const std::string kEmptyString;
const List kEmptyList;
const Map kEmptyMap;
const Function kNoFunction;
}  // namespace

Value::Value(std::string s) : kind_(Kind::String), p_(std::make_shared<const std::string>(std::move(s))) {}
// Lists and maps are allocated non-const so the copy-on-write builders may modify a sole owner.
Value::Value(List l) : kind_(Kind::List), p_(std::make_shared<List>(std::move(l))) {}
Value::Value(Map m) : kind_(Kind::Map), p_(std::make_shared<Map>(std::move(m))) {}
// A null pointer leaves the Value Null rather than an Object with no storage, so object() never
// returns null for Kind::Object.
Value::Value(std::shared_ptr<const Object> o) {
  if (o) {
    kind_ = Kind::Object;
    p_ = std::move(o);
  }
}
Value::Value(TimePoint t, const date::time_zone* zone) : kind_(Kind::Time) {
  // The nanosecond count is kept inline, and the zone pointer is carried in p_.
  u_.i = t.time_since_epoch().count();
  // Aliasing constructor with no owner: the zone database outlives every value.
  p_ = std::shared_ptr<const void>(std::shared_ptr<const void>(), zone);
}

Value Value::safe(SafeKind k, std::string text) {
  Value v(std::move(text));
  v.kind_ = Kind::Safe;
  v.safe_ = k;
  return v;
}

Value Value::borrowed(const Map& m) {
  Value v;
  v.kind_ = Kind::Map;
  v.p_ = std::shared_ptr<const void>(std::shared_ptr<const void>(), &m);  // owns nothing
  return v;
}

Value Value::shared_text(std::shared_ptr<const std::string> text) {
  // A null pointer becomes an empty owned String, so str() always has a string to read.
  if (!text) return Value(std::string());
  Value v;
  v.kind_ = Kind::String;
  v.p_ = std::move(text);
  return v;
}

Value Value::trusted(SafeKind k, const Value& text) {
  if (!text.is_text()) return safe(k, std::string());
  // The copy shares the text's storage; only the kind and SafeKind change.
  Value v = text;
  v.kind_ = Kind::Safe;
  v.safe_ = k;
  return v;
}

Value Value::function(Function f) {
  Value v;
  v.kind_ = Kind::Func;
  v.p_ = std::make_shared<const Function>(std::move(f));
  return v;
}

bool Value::truthy() const {
  switch (kind_) {
    case Kind::Missing:
    case Kind::Null: return false;
    case Kind::Bool: return u_.b;
    case Kind::Int: return u_.i != 0;
    case Kind::Uint: return u_.u != 0;
    case Kind::Float: return u_.f != 0;
    case Kind::String:
    case Kind::Safe: return !str().empty();
    case Kind::List: return !list().empty();
    case Kind::Map: return !map().empty();
    case Kind::Time:
    case Kind::Object:
    case Kind::Func: return true;
  }
  return false;
}

std::string_view Value::str() const {
  if (kind_ != Kind::String && kind_ != Kind::Safe) return kEmptyString;
  return *static_cast<const std::string*>(p_.get());
}
const List& Value::list() const {
  return kind_ == Kind::List ? *static_cast<const List*>(p_.get()) : kEmptyList;
}
const Map& Value::map() const {
  return kind_ == Kind::Map ? *static_cast<const Map*>(p_.get()) : kEmptyMap;
}
const Object* Value::object() const {
  return kind_ == Kind::Object ? static_cast<const Object*>(p_.get()) : nullptr;
}
std::shared_ptr<const Object> Value::object_ptr() const {
  return kind_ == Kind::Object ? std::static_pointer_cast<const Object>(p_) : nullptr;
}
const Function& Value::func() const {
  return kind_ == Kind::Func ? *static_cast<const Function*>(p_.get()) : kNoFunction;
}
TimePoint Value::time() const {
  return kind_ == Kind::Time ? TimePoint(std::chrono::nanoseconds(u_.i)) : TimePoint();
}
const date::time_zone* Value::zone() const {
  return kind_ == Kind::Time ? static_cast<const date::time_zone*>(p_.get()) : nullptr;
}

Value& Value::set(std::string key, Value v) {
  // Any other kind, including Missing or a list, is replaced by an empty map, discarding what it
  // held.
  if (kind_ != Kind::Map) *this = Value(Map());
  // A borrowed map has use_count 0 and is copied here, as is one shared with other Values; e.g.
  // after w = v; v.set(...), w keeps the old map.
  if (p_.use_count() != 1) p_ = std::make_shared<Map>(map());
  // Only storage that Value(Map) allocated, or the copy above, reaches here, and both are
  // non-const Map objects.
  auto* m = const_cast<Map*>(static_cast<const Map*>(p_.get()));
  m->insert_or_assign(std::move(key), std::move(v));
  return *this;
}

Value& Value::push_back(Value v) {
  if (kind_ != Kind::List) *this = Value(List());
  // Same sharing rule as set: a list held by any other Value is copied before the append.
  if (p_.use_count() != 1) p_ = std::make_shared<List>(list());
  auto* l = const_cast<List*>(static_cast<const List*>(p_.get()));
  l->push_back(std::move(v));
  return *this;
}

Value Value::get(std::string_view key) const {
  // Missing, not Null, so a template can tell an absent key from a stored null.
  if (kind_ != Kind::Map) return missing();
  const Map& m = map();
  auto it = m.find(key);
  return it == m.end() ? missing() : it->second;
}

std::string Value::type_name() const {
  switch (kind_) {
    case Kind::Missing:
    case Kind::Null: return "<nil>";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Uint: return "uint";
    case Kind::Float: return "float64";
    case Kind::String: return "string";
    case Kind::Safe:
      switch (safe_) {
        case SafeKind::HTML: return "template.HTML";
        case SafeKind::HTMLAttr: return "template.HTMLAttr";
        case SafeKind::URL: return "template.URL";
        case SafeKind::JS: return "template.JS";
        case SafeKind::JSStr: return "template.JSStr";
        case SafeKind::CSS: return "template.CSS";
        case SafeKind::Srcset: return "template.Srcset";
      }
      return "template.HTML";
    case Kind::Time: return "time.Time";
    case Kind::List: return "[]interface {}";
    case Kind::Map: return "map[string]interface {}";
    // Kind::Object always has non-null storage (see the constructor), so object() is not null
    // here.
    case Kind::Object: return object()->type_name();
    case Kind::Func: return "func";
  }
  return "?";
}

bool Object::field(std::string_view, Value&) const { return false; }
const Method* Object::method(std::string_view) const { return nullptr; }

// Prints field values without their names, separated by spaces, e.g. "{1 abc}"; a name that
// field() rejects is skipped.
void Object::print(std::string& out) const {
  out += '{';
  bool first = true;
  for (auto name : field_names()) {
    Value v;
    if (!field(name, v)) continue;
    if (!first) out += ' ';
    first = false;
    print_value(out, v);
  }
  out += '}';
}

namespace detail {
void throw_arg_type(const Value& v, const char* want) {
  // E.g. an int passed where text is wanted gives "wrong type for value; expected string; got
  // int".
  throw FuncError("wrong type for value; expected " + std::string(want) + "; got " + v.type_name());
}
}  // namespace detail

}  // namespace tavro::tmpl
