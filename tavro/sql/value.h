#pragma once
// Generic values exchanged with the database: statement arguments and column values.
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace date {
class time_zone;
}

namespace tavro::sql {

// A point in time with microsecond precision (MySQL's finest), independent of any zone.
using Time = std::chrono::sys_time<std::chrono::microseconds>;

// NULL, bool, signed/unsigned 64-bit, double, text (any byte string) or a time point.
// Columns never come back as bool or Time: temporal columns arrive as text.
class Value {
 public:
  using Storage = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Time>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(double d) : v_(d) {}
  Value(float f) : v_(static_cast<double>(f)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Time t) : v_(t) {}
  // Any integer type: signed ones widen to int64, unsigned ones to uint64.
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  Value(I i) : v_(Widen(i)) {}

  bool is_null() const { return v_.index() == 0; }
  template <class T> bool is() const { return std::holds_alternative<T>(v_); }
  template <class T> const T& get() const { return std::get<T>(v_); }
  template <class T> const T* get_if() const { return std::get_if<T>(&v_); }
  const Storage& storage() const { return v_; }
  Storage& storage() { return v_; }
  bool operator==(const Value&) const = default;

 private:
  template <class I>
  static auto Widen(I i) {
    if constexpr (std::is_signed_v<I>) return static_cast<int64_t>(i);
    else return static_cast<uint64_t>(i);
  }
  Storage v_;
};

// "2006-01-02 15:04:05.123" in the zone: up to six fractional digits, trailing zeros and a bare
// point dropped. This is how time arguments are written to the server.
std::string FormatTime(Time t, const date::time_zone* zone);

// For diagnostics and test output: NULL, true/false, numbers, 'text', or the UTC time.
std::ostream& operator<<(std::ostream& os, const Value& v);

}  // namespace tavro::sql
