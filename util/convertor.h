#pragma once
// Conversions of loosely typed values to fixed integer types.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "tavro/base/error.h"
#include "tavro/tmpl/value.h"

namespace util::convertor {

namespace detail {
// The type name shown in conversion errors ("string", "float64", "bool", "<nil>", ...).
std::string TypeName(const std::type_info& type);
tavro::Error NotNumeric(std::string_view typeName);
}  // namespace detail

// Any of the integer kinds as a signed 64-bit integer; unsigned 64-bit values keep their bits
// (values above INT64_MAX come out negative). Any other kind fails with
// "ToInt64 need numeric not `<type>`".
template <class T>
tavro::Result<std::int64_t> ToInt64(const T& value) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t> &&
                !std::is_same_v<T, wchar_t>) {
    return static_cast<std::int64_t>(value);
  } else {
    return detail::NotNumeric(detail::TypeName(typeid(std::decay_t<T>)));
  }
}

// A template value: its Int and Uint kinds convert; any other kind fails with its type name.
tavro::Result<std::int64_t> ToInt64(const tavro::tmpl::Value& value);

}  // namespace util::convertor
