/*
 * Builds the function table that view templates receive and implements its three framework
 * entries. initTplFuncMap starts from the engine's view functions, adds "config", "urlfor" and
 * "renderform" as lambdas, and moves the result into a function-local static that tavroTplFuncMap
 * returns by reference. Each lambda checks its arguments, calls TplConfig, TplURLFor or
 * RenderForm, and turns an Error result into a thrown tmpl::FuncError. RenderForm asks formField
 * to render each field, and TplConfig asks defaultFits whether a default may replace a failed
 * read.
 */
#include "tavro/templatefunc.h"

#include <nlohmann/json.hpp>

#include "tavro/app.h"
#include "tavro/config.h"
#include "tavro/tmpl/escapers.h"
#include "tavro/tmpl/funcs.h"
#include "tavro/tmpl/json_value.h"
#include "tavro/tmpl/print.h"

namespace tavro {

namespace {

using tmpl::Kind;
using tmpl::Value;

// As a function-local static, the table is built on first use whatever the initialisation order of
// other files, and it stays empty until initTplFuncMap assigns to it.
tmpl::FuncMap& funcMap() {
  static tmpl::FuncMap table;
  return table;
}

[[noreturn]] void fail(const std::string& msg) { throw tmpl::FuncError(msg); }

// Only an exact count passes: with n = 3 and two arguments the message reads "wrong number of args
// for config: want 3 got 2".
void wantArgs(std::string_view name, std::span<const Value> args, std::size_t n) {
  if (args.size() != n) {
    fail("wrong number of args for " + std::string(name) + ": want " + std::to_string(n) + " got " +
         std::to_string(args.size()));
  }
}

std::string printed(const Value& v) {
  std::string s;
  tmpl::print_value(s, v);
  return s;
}

std::string textArg(std::string_view name, const Value& v) {
  if (!v.is_text()) fail(std::string(name) + ": expected string; got " + v.type_name());
  return std::string(v.str());
}

// Whether a default may stand in for a failed read of the given kind.
bool defaultFits(std::string_view returnType, const Value& def) {
  // "Int" and "Int64" both need an Int default, and "DIY" accepts a default of any kind.
  if (returnType == "String") return def.kind() == Kind::String;
  if (returnType == "Bool") return def.kind() == Kind::Bool;
  if (returnType == "Int" || returnType == "Int64") return def.kind() == Kind::Int;
  if (returnType == "Float") return def.kind() == Kind::Float;
  return returnType == "DIY";
}

// The value of one form field, or false when the field is not rendered.
bool formField(std::string_view name, const Value& v, std::string& out) {
  std::string value;
  std::string_view type = "text";
  bool checked = false;
  // Null and Missing become an empty text input. Every kind not listed (lists, maps, records,
  // times and the rest) returns false, so the caller skips that field.
  switch (v.kind()) {
    case Kind::Null:
    case Kind::Missing: break;
    case Kind::Bool:
      type = "checkbox";
      // A checkbox always carries value "true"; the field's boolean only decides whether the
      // checked attribute is written.
      value = "true";
      checked = v.as_bool();
      break;
    case Kind::Int:
    case Kind::Uint:
    case Kind::Float:
    case Kind::String:
    case Kind::Safe: value = printed(v); break;
    default: return false;
  }
  std::string escName;
  tmpl::html_escape_builtin(name, escName);
  out += "<label>";
  out += escName;
  out += ": <input name=\"";
  out += escName;
  out += "\" type=\"";
  out += type;
  out += "\" value=\"";
  tmpl::html_escape_builtin(value, out);
  out += checked ? "\" checked></label>" : "\"></label>";
  return true;
}

}  // namespace

const tmpl::FuncMap& tavroTplFuncMap() { return funcMap(); }

Result<Value> TplConfig(std::string_view returnType, std::string_view key, const Value& defaultVal) {
  Value value;
  Error err;
  const tavroAppConfig* cfg = AppConfig.get();
  if (returnType == "String") {
    // With no configuration, a String read yields "", which the empty-string check below then
    // replaces with the default.
    value = Value(cfg ? cfg->String(key) : std::string());
  } else if (returnType == "Bool") {
    auto r = cfg ? cfg->Bool(key) : Result<bool>(Error("no configuration"));
    if (r) value = Value(*r); else err = r.error();
  } else if (returnType == "Int" || returnType == "Int64") {
    // With no configuration, every non-String kind becomes an error and so reaches the default
    // check just like a failed read.
    auto r = cfg ? (returnType == "Int" ? cfg->Int(key) : cfg->Int64(key)) : Result<int64_t>(Error("no configuration"));
    if (r) value = Value(*r); else err = r.error();
  } else if (returnType == "Float") {
    auto r = cfg ? cfg->Float(key) : Result<double>(Error("no configuration"));
    if (r) value = Value(*r); else err = r.error();
  } else if (returnType == "DIY") {
    auto r = cfg ? cfg->DIY(key) : Result<nlohmann::json>(Error("no configuration"));
    if (r) value = tmpl::from_json(*r); else err = r.error();
  } else {
    return Error("Config keys must be of type String, Bool, Int, Int64, Float, or DIY");
  }
  // A failed read returns the default only when its kind matches: config "Int" "port" 8080 with no
  // such key gives 8080, while a default of "8080" gives the mismatch error.
  if (err) {
    if (!defaultFits(returnType, defaultVal)) return Error("defaultVal type does not match returnType");
    return defaultVal;
  }
  // An empty String, whether unset or set to "", is replaced by the default; here a default that
  // is not text is an error instead.
  if (returnType == "String" && value.str().empty()) {
    if (defaultVal.kind() != Kind::String) return Error("defaultVal type must be a String if the returnType is a String");
    return defaultVal;
  }
  return value;
}

std::string TplURLFor(std::string_view endpoint, std::span<const Value> values) {
  std::vector<std::string> texts;
  texts.reserve(values.size());
  // Every extra argument is printed in its default form before the lookup. With no app or handler
  // table, the result is "".
  for (const Value& v : values) texts.push_back(printed(v));
  if (!ZelApp || !ZelApp->Handlers) return "";
  return ZelApp->Handlers->URLForValues(endpoint, texts);
}

Result<Value> RenderForm(const Value& obj) {
  std::string out;
  auto add = [&out](std::string_view name, const Value& v) {
    std::string field;
    if (!formField(name, v, field)) return;
    // The separator goes only between rendered fields, so skipped fields leave no stray "<br/>".
    if (!out.empty()) out += "<br/>";
    out += field;
  };
  if (obj.kind() == Kind::Map) {
    for (const auto& [name, v] : obj.map()) add(name, v);
  } else if (obj.kind() == Kind::Object && obj.object() != nullptr) {
    const tmpl::Object& o = *obj.object();
    for (std::string_view name : o.field_names()) {
      Value v;
      if (o.field(name, v)) add(name, v);
    }
  } else {
    return Error("renderform: expected a record; got " + obj.type_name());
  }
  // The result is returned as an HTML value rather than plain text, since names and values were
  // already escaped while it was built.
  return Value::html(std::move(out));
}

void initTplFuncMap() {
  tmpl::FuncMap table = tmpl::view_funcs();
  table["config"] = [](std::span<const Value> a) -> Value {
    wantArgs("config", a, 3);
    auto r = TplConfig(textArg("config", a[0]), textArg("config", a[1]), a[2]);
    if (!r) fail(r.error().message());
    return std::move(*r);
  };
  table["urlfor"] = [](std::span<const Value> a) -> Value {
    if (a.empty()) fail("wrong number of args for urlfor: want at least 1 got 0");
    return Value(TplURLFor(textArg("urlfor", a[0]), a.subspan(1)));
  };
  table["renderform"] = [](std::span<const Value> a) -> Value {
    wantArgs("renderform", a, 1);
    auto r = RenderForm(a[0]);
    if (!r) fail(r.error().message());
    return std::move(*r);
  };
  // The table is built locally and moved in at the end, so the shared table changes in one
  // assignment rather than entry by entry.
  funcMap() = std::move(table);
}

}  // namespace tavro
