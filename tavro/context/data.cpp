/*
 * Converts a template value to ordered JSON by recursion in toJSON, which fills an output
 * reference and returns an Error. The first element that cannot be converted aborts the whole
 * walk, and DataToJSON then returns that error rather than a partial document. Lists keep their
 * order, maps their iteration order and objects the order of field_names.
 */
#include "tavro/context/data.h"

#include "tavro/tmpl/timefmt.h"

namespace tavro::context {

namespace {

Error toJSON(const DataValue& v, nlohmann::ordered_json& out) {
  using tmpl::Kind;
  // Missing and Null both become JSON null, and Safe markup becomes a plain string, so these
  // distinctions do not survive.
  switch (v.kind()) {
    case Kind::Missing:
    case Kind::Null:
      out = nullptr;
      return {};
    case Kind::Bool:
      out = v.as_bool();
      return {};
    case Kind::Int:
      out = v.as_int();
      return {};
    case Kind::Uint:
      out = v.as_uint();
      return {};
    case Kind::Float:
      out = v.as_float();
      return {};
    case Kind::String:
    case Kind::Safe:
      out = std::string(v.str());
      return {};
    case Kind::Time:
      // Formatted in the value's own zone with the layout passed to tmpl::format_time as it
      // stands.
      out = tmpl::format_time(v.time(), v.zone(), "2006-01-02T15:04:05.999999999Z07:00");
      return {};
    case Kind::List:
      out = nlohmann::ordered_json::array();
      for (const DataValue& item : v.list()) {
        nlohmann::ordered_json j;
        if (Error e = toJSON(item, j)) return e;
        out.push_back(std::move(j));
      }
      return {};
    case Kind::Map:
      out = nlohmann::ordered_json::object();
      for (const auto& [key, item] : v.map()) {
        nlohmann::ordered_json j;
        if (Error e = toJSON(item, j)) return e;
        out[key] = std::move(j);
      }
      return {};
    case Kind::Object: {
      const tmpl::Object* obj = v.object();
      out = nlohmann::ordered_json::object();
      // A null object pointer yields null rather than an empty object; fields whose lookup fails
      // are skipped without error.
      if (!obj) {
        out = nullptr;
        return {};
      }
      for (std::string_view name : obj->field_names()) {
        DataValue field;
        if (!obj->field(name, field)) continue;
        nlohmann::ordered_json j;
        if (Error e = toJSON(field, j)) return e;
        out[std::string(name)] = std::move(j);
      }
      return {};
    }
    case Kind::Func:
      break;
  }
  // Func lands here; a nested function also fails the list, map or object holding it.
  return Error("json: unsupported type: " + v.type_name());
}

}  // namespace

Result<nlohmann::ordered_json> DataToJSON(const DataValue& value) {
  nlohmann::ordered_json out;
  if (Error e = toJSON(value, out)) return e;
  return out;
}

DataValue HTMLValue(std::string html) { return DataValue::html(std::move(html)); }

}  // namespace tavro::context
