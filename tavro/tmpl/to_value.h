#pragma once
// Host values to template Values, including records described with BOOST_DESCRIBE_STRUCT,
// which become objects whose public members are reachable by name.
#include <boost/core/demangle.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <map>
#include <memory>
#include <optional>
#include <typeinfo>
#include <vector>

#include "tavro/tmpl/value.h"

namespace tavro::tmpl {

namespace detail {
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
struct is_shared_ptr : std::false_type {};
template <class T>
struct is_shared_ptr<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct is_time_point : std::false_type {};
template <class D>
struct is_time_point<std::chrono::time_point<std::chrono::system_clock, D>> : std::true_type {};
}  // namespace detail

// An object view of a described record held in shared storage. A member becomes a Value when a
// template reads it, not before: pages read a few fields of each record, and a list of articles
// with their bodies would otherwise hold every text twice. Subclass it to add methods.
template <class T>
class DescribedObject : public Object {
 public:
  explicit DescribedObject(std::shared_ptr<const T> rec) : rec_(std::move(rec)) {}
  std::string type_name() const override { return boost::core::demangle(typeid(T).name()); }
  bool field(std::string_view name, Value& out) const override {
    bool found = false;
    boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>([&](auto d) {
      if (found || name != d.name) return;
      const auto& member = (*rec_).*d.pointer;
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, std::string>) {
        // The record is immutable and shared: its text is lent, kept alive by the record.
        out = Value::shared_text(std::shared_ptr<const std::string>(rec_, &member));
      } else {
        out = to_value(member);
      }
      found = true;
    });
    return found;
  }
  std::vector<std::string_view> field_names() const override {
    std::vector<std::string_view> names;
    boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>(
        [&](auto d) { names.push_back(d.name); });
    return names;
  }
  const T& record() const { return *rec_; }

 private:
  std::shared_ptr<const T> rec_;
};

// Wraps a described record (copied into shared storage) as an object Value.
template <class T>
Value describe_object(T rec) {
  return Value(std::shared_ptr<const Object>(std::make_shared<DescribedObject<T>>(std::make_shared<const T>(std::move(rec)))));
}
// Wraps a shared described record without copying it.
template <class T>
Value describe_object(std::shared_ptr<const T> rec) {
  if (!rec) return Value();
  return Value(std::shared_ptr<const Object>(std::make_shared<DescribedObject<T>>(std::move(rec))));
}

template <class T>
Value to_value(const T& v) {
  if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else if constexpr (std::is_same_v<T, bool> || std::is_integral_v<T> || std::is_floating_point_v<T>) {
    return Value(v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return Value(std::string_view(v));
  } else if constexpr (detail::is_time_point<T>::value) {
    return Value(std::chrono::time_point_cast<std::chrono::nanoseconds>(v));
  } else if constexpr (detail::is_vector<T>::value) {
    List l;
    l.reserve(v.size());
    for (const auto& e : v) l.push_back(to_value(e));
    return Value(std::move(l));
  } else if constexpr (detail::is_string_map<T>::value) {
    Map m;
    for (const auto& [k, e] : v) m.emplace(k, to_value(e));
    return Value(std::move(m));
  } else if constexpr (detail::is_optional<T>::value) {
    return v ? to_value(*v) : Value();
  } else if constexpr (detail::is_shared_ptr<T>::value) {
    using E = std::remove_cv_t<typename T::element_type>;
    if constexpr (std::is_base_of_v<Object, E>) {
      return Value(std::shared_ptr<const Object>(v));
    } else if constexpr (boost::describe::has_describe_members<E>::value) {
      return describe_object(std::shared_ptr<const E>(v));
    } else {
      return v ? to_value(*v) : Value();
    }
  } else if constexpr (boost::describe::has_describe_members<T>::value) {
    return describe_object(v);
  } else {
    static_assert(sizeof(T) == 0, "no template Value conversion for this type");
  }
}

}  // namespace tavro::tmpl
