#pragma once
// Binding form values to variables by their type (included by input.h).
//   scalar      Query(key): booleans "1", "on", "true" (trimmed, any case); numbers in decimal,
//               zero when they do not parse; texts as they are; empty leaves the zero value
//   optional    its target built the same way
//   vector      form names key[] (appended) and key[N] (placed at N)
//   map         form names key[K]
//   record      form names key.Field or key[Field]; public fields described with
//               BOOST_DESCRIBE_STRUCT, each filled once
// Lists, maps and records for which no form name matches fail with "tavro: reflect value is
// empty" and leave the destination unchanged.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include "tavro/base/error.h"
#include "tavro/http/values.h"

namespace tavro::context {

namespace bind_detail {

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class V, class C, class A>
struct is_string_map<std::map<std::string, V, C, A>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
constexpr bool is_scalar_v = std::is_arithmetic_v<T> || std::is_same_v<T, std::string>;

// A scalar from one text; empty text gives the zero value.
template <class T>
T scalarFrom(std::string_view text) {
  if constexpr (std::is_same_v<T, bool>) {
    std::size_t b = text.find_first_not_of(" \t\r\n\v\f");
    std::size_t e = text.find_last_not_of(" \t\r\n\v\f");
    if (b == std::string_view::npos) return false;
    std::string v(text.substr(b, e - b + 1));
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
    return v == "1" || v == "on" || v == "true";
  } else if constexpr (std::is_integral_v<T>) {
    T out{};
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 10);
    if (ec != std::errc() || p != text.data() + text.size()) return T{};
    return out;
  } else if constexpr (std::is_floating_point_v<T>) {
    if (text.empty()) return T{};
    std::string s(text);
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size()) return T{};
    return static_cast<T>(d);
  } else {
    return std::string(text);
  }
}

// The text inside "[...]" when name is prefix + "[" + inner + "]".
inline std::optional<std::string_view> bracketed(std::string_view name, std::string_view key) {
  if (name.size() < key.size() + 2 || name.substr(0, key.size()) != key || name[key.size()] != '[' ||
      name.back() != ']') {
    return std::nullopt;
  }
  return name.substr(key.size() + 1, name.size() - key.size() - 2);
}

template <class T>
bool bindTo(T& dest, const http::Values& form, std::string_view query, std::string_view key);

template <class E>
bool bindVector(std::vector<E>& dest, const http::Values& form, std::string_view key) {
  std::map<std::size_t, std::string_view> indexed;
  std::vector<std::string_view> appended;
  for (const auto& [name, values] : form) {
    auto inner = bracketed(name, key);
    if (!inner || values.empty()) continue;
    if (inner->empty()) {
      appended.insert(appended.end(), values.begin(), values.end());
      continue;
    }
    std::size_t index = 0;
    auto [p, ec] = std::from_chars(inner->data(), inner->data() + inner->size(), index);
    // Indexes past a sane bound would let one form name allocate without limit.
    if (ec != std::errc() || p != inner->data() + inner->size() || index >= 10000) continue;
    indexed.emplace(index, values.front());
  }
  if (indexed.empty() && appended.empty()) return false;
  std::size_t size = indexed.empty() ? 0 : indexed.rbegin()->first + 1;
  std::vector<E> out(size + appended.size());
  for (const auto& [i, v] : indexed) out[i] = scalarFrom<E>(v);
  for (std::size_t i = 0; i < appended.size(); ++i) out[size + i] = scalarFrom<E>(appended[i]);
  dest = std::move(out);
  return true;
}

template <class M>
bool bindMap(M& dest, const http::Values& form, std::string_view key) {
  M out;
  for (const auto& [name, values] : form) {
    auto inner = bracketed(name, key);
    if (!inner || values.empty()) continue;
    out[std::string(*inner)] = scalarFrom<typename M::mapped_type>(values.front());
  }
  if (out.empty()) return false;
  dest = std::move(out);
  return true;
}

template <class R>
bool bindRecord(R& dest, const http::Values& form, std::string_view key) {
  R out{};
  bool any = false;
  boost::mp11::mp_for_each<boost::describe::describe_members<R, boost::describe::mod_public>>([&](auto d) {
    using F = std::remove_cvref_t<decltype(out.*d.pointer)>;
    if constexpr (is_scalar_v<F>) {
      std::string dotted = std::string(key) + "." + d.name;
      std::string braced = std::string(key) + "[" + d.name + "]";
      for (const std::string* name : {&dotted, &braced}) {
        const auto& values = form.All(*name);
        if (values.empty()) continue;
        out.*d.pointer = scalarFrom<F>(values.front());
        any = true;
        break;  // each field is filled once
      }
    }
  });
  if (!any) return false;
  dest = std::move(out);
  return true;
}

template <class T>
bool bindTo(T& dest, const http::Values& form, std::string_view query, std::string_view key) {
  if constexpr (is_scalar_v<T>) {
    dest = scalarFrom<T>(query);
    return true;
  } else if constexpr (is_optional<T>::value) {
    typename T::value_type target{};
    bool ok = bindTo(target, form, query, key);
    if (ok) dest = std::move(target);
    return ok;
  } else if constexpr (is_vector<T>::value) {
    return bindVector(dest, form, key);
  } else if constexpr (is_string_map<T>::value) {
    return bindMap(dest, form, key);
  } else if constexpr (boost::describe::has_describe_members<T>::value) {
    return bindRecord(dest, form, key);
  } else {
    static_assert(sizeof(T) == 0, "Bind: unsupported destination type");
    return false;
  }
}

}  // namespace bind_detail

template <class T>
Error TavroInput::Bind(T& dest, std::string_view key) const {
  std::string query = Query(key);
  if (!bind_detail::bindTo(dest, Form(), query, key)) return Error("tavro: reflect value is empty");
  return {};
}

}  // namespace tavro::context
