/*
 * Implements the functions every template can call without registering them: a name table with
 * argument bounds, lookup by name or id, and one dispatcher that runs a builtin on arguments that
 * are already evaluated. call_builtin switches on the id and hands the heavier cases to index_fn,
 * slice_fn, eq_fn and lt_fn, which share index_arg and basic_kind. le, gt and ge are composed from
 * lt_fn and eq_fn. Every failure is thrown as FuncError through fail.
 */
#include "tavro/tmpl/builtins.h"

#include <vector>

#include "tavro/tmpl/escapers.h"
#include "tavro/tmpl/print.h"

namespace tavro::tmpl {

namespace {

// min_args and max_args bound the argument count, with -1 meaning no upper limit. eq is listed
// with a minimum of 1, yet eq_fn itself fails with fewer than 2 arguments.
const BuiltinInfo kBuiltins[] = {
    {Builtin::And, "and", 1, -1},      {Builtin::Or, "or", 1, -1},         {Builtin::Not, "not", 1, 1},
    {Builtin::Len, "len", 1, 1},       {Builtin::Index, "index", 1, -1},   {Builtin::Slice, "slice", 1, -1},
    {Builtin::Call, "call", 1, -1},    {Builtin::Print, "print", 0, -1},   {Builtin::Printf, "printf", 1, -1},
    {Builtin::Println, "println", 0, -1}, {Builtin::Html, "html", 0, -1}, {Builtin::Js, "js", 0, -1},
    {Builtin::Urlquery, "urlquery", 0, -1}, {Builtin::Eq, "eq", 1, -1},   {Builtin::Ne, "ne", 2, 2},
    {Builtin::Lt, "lt", 2, 2},         {Builtin::Le, "le", 2, 2},          {Builtin::Gt, "gt", 2, 2},
    {Builtin::Ge, "ge", 2, 2},         {Builtin::EvalArgs, "_eval_args_", 0, -1},
};

[[noreturn]] void fail(const std::string& msg) { throw FuncError(msg); }

// The text the html/js/urlquery builtins escape: a lone string as is, else the print form
// with nil shown as "<no value>".
std::string eval_args(std::span<const Value> args) {
  // A single text argument is returned unchanged; otherwise each nil becomes the text "<no value>"
  // before print_args joins the arguments.
  if (args.size() == 1 && args[0].is_text()) return std::string(args[0].str());
  std::vector<Value> vals(args.begin(), args.end());
  for (auto& v : vals)
    if (v.is_nil()) v = Value("<no value>");
  std::string s;
  print_args(s, vals);
  return s;
}

// cap is an inclusive bound, so an index equal to the length passes here; slice needs that for end
// positions, and index_fn adds its own stricter check. A Uint is converted to int64 before the
// range check.
std::int64_t index_arg(const Value& v, std::size_t cap) {
  std::int64_t x;
  if (v.kind() == Kind::Int) x = v.as_int();
  else if (v.kind() == Kind::Uint) x = static_cast<std::int64_t>(v.as_uint());
  else if (v.is_nil()) fail("cannot index slice/array with nil");
  else fail("cannot index slice/array with type " + v.type_name());
  if (x < 0 || static_cast<std::uint64_t>(x) > cap) fail("index out of range: " + std::to_string(x));
  return x;
}

Value index_fn(std::span<const Value> args) {
  Value item = args[0];
  if (item.is_nil()) fail("index of untyped nil");
  // Each further argument indexes into the result of the previous one, so index m "a" 2 reads the
  // entry "a" and then element 2 of it.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const Value& idx = args[i];
    if (item.is_nil()) fail("index of nil pointer");
    switch (item.kind()) {
      case Kind::List: {
        auto x = index_arg(idx, item.list().size());
        if (static_cast<std::size_t>(x) >= item.list().size()) fail("index out of range: " + std::to_string(x));
        item = item.list()[x];
        break;
      }
      case Kind::String:
      case Kind::Safe: {
        auto x = index_arg(idx, item.str().size());
        if (static_cast<std::size_t>(x) >= item.str().size()) fail("index out of range: " + std::to_string(x));
        // Indexing text yields the byte's unsigned value (0 to 255) as an Int, not a one-character
        // string.
        item = Value(static_cast<std::int64_t>(static_cast<unsigned char>(item.str()[x])));
        break;
      }
      case Kind::Map: {
        if (!idx.is_text()) fail("value has type " + idx.type_name() + "; should be string");
        item = item.get(idx.str());
        break;
      }
      default: fail("can't index item of type " + item.type_name());
    }
  }
  return item;
}

Value slice_fn(std::span<const Value> args) {
  const Value& item = args[0];
  if (item.is_nil()) fail("slice of untyped nil");
  // A slice takes at most three indexes, and text allows only two.
  if (args.size() > 4) fail("too many slice indexes: " + std::to_string(args.size() - 1));
  std::size_t len;
  if (item.is_text()) {
    if (args.size() == 4) fail("cannot 3-index slice a string");
    len = item.str().size();
  } else if (item.kind() == Kind::List) {
    len = item.list().size();
  } else {
    fail("can't slice item of type " + item.type_name());
  }
  // Missing indexes default to the start and the length: slice "hello" 1 sets idx to {1,5,5} and
  // returns "ello". The third index is only checked to be no smaller than the second; the result
  // spans idx[0] to idx[1].
  std::int64_t idx[3] = {0, static_cast<std::int64_t>(len), static_cast<std::int64_t>(len)};
  for (std::size_t i = 1; i < args.size(); ++i) idx[i - 1] = index_arg(args[i], len);
  if (idx[0] > idx[1]) fail("invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
  if (args.size() == 4 && idx[1] > idx[2])
    fail("invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]));
  if (item.is_text()) {
    std::string s(item.str().substr(idx[0], idx[1] - idx[0]));
    // A sliced safe string keeps its safe kind, and plain text stays plain.
    return item.kind() == Kind::Safe ? Value::safe(item.safe_kind(), std::move(s)) : Value(std::move(s));
  }
  const List& l = item.list();
  return Value(List(l.begin() + idx[0], l.begin() + idx[1]));
}

enum class BasicKind { Invalid, Bool, Int, Uint, Float, String };

// Safe strings count as strings, and every kind outside the five basic ones maps to Invalid.
BasicKind basic_kind(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool: return BasicKind::Bool;
    case Kind::Int: return BasicKind::Int;
    case Kind::Uint: return BasicKind::Uint;
    case Kind::Float: return BasicKind::Float;
    case Kind::String:
    case Kind::Safe: return BasicKind::String;
    default: return BasicKind::Invalid;
  }
}

const char* kBadType = "invalid type for comparison";
const char* kIncompatible = "incompatible types for comparison";

bool eq_fn(std::span<const Value> args) {
  const Value& a = args[0];
  if (args.size() < 2) fail("missing argument for comparison");
  BasicKind k1 = basic_kind(a);
  // eq is true when the first argument equals any of the others, and it returns at the first
  // match.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const Value& b = args[i];
    BasicKind k2 = basic_kind(b);
    bool truth = false;
    if (k1 != k2) {
      // Int against Uint compares by value: a negative Int never equals a Uint, while Int 3 equals
      // Uint 3.
      if (k1 == BasicKind::Int && k2 == BasicKind::Uint) {
        truth = a.as_int() >= 0 && static_cast<std::uint64_t>(a.as_int()) == b.as_uint();
      } else if (k1 == BasicKind::Uint && k2 == BasicKind::Int) {
        truth = b.as_int() >= 0 && a.as_uint() == static_cast<std::uint64_t>(b.as_int());
      } else if (!a.is_nil() && !b.is_nil()) {
        fail(kIncompatible);
      }
    } else {
      switch (k1) {
        case BasicKind::Bool: truth = a.as_bool() == b.as_bool(); break;
        case BasicKind::Int: truth = a.as_int() == b.as_int(); break;
        case BasicKind::Uint: truth = a.as_uint() == b.as_uint(); break;
        case BasicKind::Float: truth = a.as_float() == b.as_float(); break;
        case BasicKind::String: truth = a.str() == b.str(); break;
        case BasicKind::Invalid:
          // Two nils are equal and nil against anything else is not. Records compare by the
          // identity of their object, and times compare with time equality.
          if (a.is_nil() || b.is_nil()) {
            truth = a.is_nil() == b.is_nil();
          } else if (a.kind() == Kind::Object && b.kind() == Kind::Object) {
            truth = a.object() == b.object();
          } else if (a.kind() == Kind::Time && b.kind() == Kind::Time) {
            truth = a.time() == b.time();
          } else {
            fail("non-comparable types " + a.type_name() + ", " + b.type_name());
          }
          break;
      }
    }
    if (truth) return true;
  }
  return false;
}

bool lt_fn(const Value& a, const Value& b) {
  BasicKind k1 = basic_kind(a), k2 = basic_kind(b);
  // Ordering needs a basic kind on both sides. Bools pass this check but fail in the switch below.
  if (k1 == BasicKind::Invalid || k2 == BasicKind::Invalid) fail(kBadType);
  if (k1 != k2) {
    // A negative Int is less than any Uint; an Int of zero or more is compared as unsigned.
    if (k1 == BasicKind::Int && k2 == BasicKind::Uint)
      return a.as_int() < 0 || static_cast<std::uint64_t>(a.as_int()) < b.as_uint();
    if (k1 == BasicKind::Uint && k2 == BasicKind::Int)
      return b.as_int() >= 0 && a.as_uint() < static_cast<std::uint64_t>(b.as_int());
    fail(kIncompatible);
  }
  switch (k1) {
    case BasicKind::Bool: fail(kBadType);
    case BasicKind::Int: return a.as_int() < b.as_int();
    case BasicKind::Uint: return a.as_uint() < b.as_uint();
    case BasicKind::Float: return a.as_float() < b.as_float();
    case BasicKind::String: return a.str() < b.str();
    default: fail(kBadType);
  }
}

}  // namespace

const BuiltinInfo* find_builtin(std::string_view name) {
  // "_eval_args_" is skipped, so a template cannot call it by name; it is reached only through its
  // id.
  for (const auto& b : kBuiltins)
    if (name == b.name && b.id != Builtin::EvalArgs) return &b;
  return nullptr;
}

const BuiltinInfo& builtin_info(Builtin id) {
  for (const auto& b : kBuiltins)
    if (b.id == id) return b;
  // An id missing from the table falls back to the first entry, "and", rather than failing.
  return kBuiltins[0];
}

Value call_builtin(Builtin b, std::span<const Value> args) {
  switch (b) {
    // not takes the truthiness of its one argument, so it accepts a value of any kind.
    case Builtin::Not: return !args[0].truthy();
    case Builtin::Len: {
      const Value& v = args[0];
      // len counts the bytes of text, the elements of a list and the entries of a map.
      if (v.is_text()) return static_cast<std::int64_t>(v.str().size());
      if (v.kind() == Kind::List) return static_cast<std::int64_t>(v.list().size());
      if (v.kind() == Kind::Map) return static_cast<std::int64_t>(v.map().size());
      if (v.is_nil()) fail("len of nil pointer");
      fail("len of type " + v.type_name());
    }
    case Builtin::Index: return index_fn(args);
    case Builtin::Slice: return slice_fn(args);
    case Builtin::Call: {
      const Value& f = args[0];
      if (f.is_nil()) fail("call of nil");
      if (f.kind() != Kind::Func) fail("non-function of type " + f.type_name());
      // The remaining arguments go to the function unchanged, so the function's own checks apply
      // to them.
      return f.func()(args.subspan(1));
    }
    case Builtin::Print: {
      std::string s;
      print_args(s, args);
      return Value(std::move(s));
    }
    case Builtin::Println: {
      std::string s;
      println_args(s, args);
      return Value(std::move(s));
    }
    case Builtin::Printf: {
      // The format must be text; the other arguments fill it.
      if (!args[0].is_text()) fail("wrong type for value; expected string; got " + args[0].type_name());
      std::string s;
      printf_args(s, args[0].str(), args.subspan(1));
      return Value(std::move(s));
    }
    case Builtin::Html: {
      std::string s;
      html_escape_builtin(eval_args(args), s);
      return Value(std::move(s));
    }
    case Builtin::Js: {
      std::string s;
      js_escape_builtin(eval_args(args), s);
      return Value(std::move(s));
    }
    case Builtin::Urlquery: {
      std::string s;
      urlquery_escape_builtin(eval_args(args), s);
      return Value(std::move(s));
    }
    case Builtin::EvalArgs: {
      // HTML mode's rewrite of {{html a b}} / {{urlquery a b}}: the operands joined exactly as
      // print joins them, so a nil shows as "<nil>" and non-text neighbours get a blank.
      if (args.size() == 1 && args[0].is_text()) return Value(std::string(args[0].str()));
      std::string s;
      print_args(s, args);
      return Value(std::move(s));
    }
    case Builtin::Eq: return eq_fn(args);
    case Builtin::Ne: return !eq_fn(args);
    case Builtin::Lt: return lt_fn(args[0], args[1]);
    // le, gt and ge are built from lt_fn and eq_fn, so lt_fn's type errors (such as for bools)
    // come first. gt is the negation of le, and ge the negation of lt.
    case Builtin::Le: return lt_fn(args[0], args[1]) || eq_fn(args);
    case Builtin::Gt: return !(lt_fn(args[0], args[1]) || eq_fn(args));
    case Builtin::Ge: return !lt_fn(args[0], args[1]);
    case Builtin::And:
    case Builtin::Or:
    // and, or and None do no work here and end at the "unknown builtin" error.
    case Builtin::None: break;
  }
  fail("unknown builtin");
}

}  // namespace tavro::tmpl
