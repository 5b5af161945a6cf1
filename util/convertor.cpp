/*
 * Builds the errors for failed conversions to int64 and converts template values. TypeName gives
 * the word shown for a C++ type, NotNumeric wraps it in the message, and ToInt64 switches on a
 * template value's kind.
 */
#include "util/convertor.h"

#include <boost/core/demangle.hpp>
#include <cstddef>
#include <fmt/format.h>

namespace util::convertor {

namespace detail {

std::string TypeName(const std::type_info& type) {
  // Names of the common non-integer kinds as a reader of the message expects them.
  if (type == typeid(std::string) || type == typeid(std::string_view) || type == typeid(const char*) ||
      type == typeid(char*))
    return "string";
  if (type == typeid(double)) return "float64";
  if (type == typeid(float)) return "float32";
  if (type == typeid(bool)) return "bool";
  if (type == typeid(std::nullptr_t)) return "<nil>";
  // Any other type is shown by its demangled C++ name.
  return boost::core::demangle(type.name());
}

tavro::Error NotNumeric(std::string_view typeName) {
  return tavro::Error(fmt::format("ToInt64 need numeric not `{}`", typeName));
}

}  // namespace detail

tavro::Result<std::int64_t> ToInt64(const tavro::tmpl::Value& value) {
  switch (value.kind()) {
    case tavro::tmpl::Kind::Int:
      return value.as_int();
    case tavro::tmpl::Kind::Uint:
      // Values above INT64_MAX wrap to negative numbers, with the bits kept.
      return static_cast<std::int64_t>(value.as_uint());
    // Null and missing both read as <nil>, the same word TypeName gives nullptr_t.
    case tavro::tmpl::Kind::Null:
    case tavro::tmpl::Kind::Missing:
      return detail::NotNumeric("<nil>");
    default:
      // The message uses the value's own type name here, not TypeName.
      return detail::NotNumeric(value.type_name());
  }
}

}  // namespace util::convertor
