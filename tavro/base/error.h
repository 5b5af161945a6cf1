#pragma once
// Expected failures as values: an Error is empty on success and carries a fixed text otherwise.
#include <string>
#include <utility>
#include <variant>

namespace tavro {

// An expected failure; a default-constructed Error means "no error".
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)), set_(true) {}
  // True when this holds a failure.
  explicit operator bool() const { return set_; }
  // The failure text ("" when no failure).
  const std::string& message() const { return message_; }
  bool operator==(const Error& o) const { return set_ == o.set_ && message_ == o.message_; }

 private:
  std::string message_;
  bool set_ = false;
};

// Either a value or an Error (a small stand-in for std::expected, which C++20 lacks).
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}
  // True when a value is held.
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // The failure; an empty Error when a value is held.
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace tavro
