#pragma once
// Flattening of condition values into statement arguments.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include <boost/core/type_name.hpp>
#include <boost/describe.hpp>

#include "tavro/orm/describe.h"
#include "tavro/sql/value.h"

namespace tavro::orm {

// The primary-key value of a record of a registered model; fatal "need a valid args value,
// unknown table or value `%s`" when the type is not registered or the key is not present.
sql::Value recordKeyArg(std::type_index type, const void* record, TypeNameFn typeName);

namespace detail {

template <class X> struct is_sys_time : std::false_type {};
template <class D> struct is_sys_time<std::chrono::sys_time<D>> : std::true_type {};

template <class X>
concept StringLike = std::is_convertible_v<const X&, std::string_view>;

template <class X>
concept ByteString = std::is_same_v<X, std::vector<unsigned char>> || std::is_same_v<X, std::vector<std::byte>>;

template <class X>
concept Range = requires(const X& x) {
  x.begin();
  x.end();
};

template <class X>
void Flatten(std::vector<sql::Value>& out, const X& x) {
  if constexpr (std::is_same_v<X, std::nullptr_t> || std::is_same_v<X, std::nullopt_t>) {
    out.emplace_back();
  } else if constexpr (std::is_same_v<X, sql::Value>) {
    out.push_back(x);
  } else if constexpr (StringLike<X>) {
    out.emplace_back(std::string(std::string_view(x)));
  } else if constexpr (is_optional<X>::value) {
    if (x) Flatten(out, *x);
    else out.emplace_back();
  } else if constexpr (std::is_pointer_v<X>) {
    if (x) Flatten(out, *x);
    else out.emplace_back();
  } else if constexpr (std::is_same_v<X, bool> || std::is_integral_v<X> || std::is_same_v<X, double>) {
    out.emplace_back(x);
  } else if constexpr (std::is_same_v<X, float>) {
    out.emplace_back(WidenFloat(x));
  } else if constexpr (is_sys_time<X>::value) {
    out.emplace_back(std::chrono::time_point_cast<std::chrono::microseconds>(x));
  } else if constexpr (ByteString<X>) {
    // byte strings are left out
  } else if constexpr (Range<X>) {
    for (const auto& e : x) {
      using E = std::decay_t<decltype(e)>;
      if constexpr (is_optional<E>::value || std::is_pointer_v<E>) {
        if (!e) continue;  // only present elements
      }
      Flatten(out, e);
    }
  } else if constexpr (boost::describe::has_describe_members<X>::value) {
    out.push_back(recordKeyArg(typeid(X), &x, &boost::core::type_name<X>));
  } else {
    static_assert(sizeof(X) == 0, "unsupported condition value type");
  }
}

}  // namespace detail

// The arguments of one condition term.
template <class... A>
std::vector<sql::Value> FlattenArgs(const A&... args) {
  std::vector<sql::Value> out;
  out.reserve(sizeof...(A));
  (detail::Flatten(out, args), ...);
  return out;
}

}  // namespace tavro::orm
