/*
 * Converts a parsed JSON value into a template Value by recursing over its JSON type. Scalars map
 * directly to Values, arrays become Lists, and objects become Maps. The exception is a one-member
 * object whose key names a safe kind and whose value is a string, which becomes typed safe text
 * instead.
 */
#include "tavro/tmpl/json_value.h"

#include <nlohmann/json.hpp>

namespace tavro::tmpl {

namespace {

// The key must equal one of the seven "$" names exactly. On a match the kind is written into k and
// true is returned; otherwise k is left untouched.
bool safe_kind_of(const std::string& key, SafeKind& k) {
  static const std::pair<const char*, SafeKind> kinds[] = {
      {"$html", SafeKind::HTML}, {"$attr", SafeKind::HTMLAttr}, {"$url", SafeKind::URL}, {"$js", SafeKind::JS},
      {"$jsstr", SafeKind::JSStr}, {"$css", SafeKind::CSS}, {"$srcset", SafeKind::Srcset}};
  for (const auto& [name, kind] : kinds)
    if (key == name) {
      k = kind;
      return true;
    }
  return false;
}

}  // namespace

Value from_json(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null: return Value();
    case nlohmann::json::value_t::boolean: return Value(j.get<bool>());
    case nlohmann::json::value_t::number_integer: return Value(j.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      auto u = j.get<std::uint64_t>();
      // Unsigned numbers that fit in int64 become Int, so a small value parsed as unsigned behaves
      // like any other integer. Only values above INT64_MAX stay Uint.
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<std::int64_t>(u));
      return Value(u);
    }
    case nlohmann::json::value_t::number_float: return Value(j.get<double>());
    case nlohmann::json::value_t::string: return Value(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      List l;
      l.reserve(j.size());
      for (const auto& e : j) l.push_back(from_json(e));
      return Value(std::move(l));
    }
    case nlohmann::json::value_t::object: {
      // Any other shape falls through to an ordinary Map, for example {"$html": 1} or {"$html":
      // "a", "x": 1}.
      if (j.size() == 1) {
        SafeKind k;
        auto it = j.begin();
        if (safe_kind_of(it.key(), k) && it.value().is_string()) return Value::safe(k, it.value().get<std::string>());
      }
      Map m;
      for (auto it = j.begin(); it != j.end(); ++it) m.emplace(it.key(), from_json(it.value()));
      return Value(std::move(m));
    }
    default: return Value();
  }
}

}  // namespace tavro::tmpl
