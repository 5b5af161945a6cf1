#pragma once
// printf-style formatting of the system's own message texts, with the verbs and the error marks
// of the Go family of formatters (the texts of the system are written in that notation):
//
//   Sprintf("logs: unknown adaptername %q (forgotten Register?)", name)
//   Sprintf("|%15s|%3d|%-7s|", addr, status, method)
//
// Verbs: %v (default form) %s %d %q %f %e %g %t %x %X %o %b %c and %% (a literal percent).
// Flags: '-' (left align), '0' (zero padding), '+', ' ', '#', a width and a ".precision".
// Widths count characters (UTF-8 code points), not bytes.
// Marks in the result instead of exceptions: "%!d(MISSING)" for a missing value,
// "%!d(string=abc)" for a verb that does not fit the value, "%!(EXTRA int=1, string=a)" for
// values left over, "%!(NOVERB)" for a lone '%' at the end.
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "tavro/base/error.h"

namespace tavro {

// One formatting value. A light view: text values point into the caller's string, so an Arg
// must not outlive the expression that made it (pass them straight to Sprintf and friends).
class Arg {
 public:
  enum class Kind : std::uint8_t { Nil, Bool, Int, Uint, Float, Text, Char, Error, Duration };

  Arg() noexcept : kind_(Kind::Nil) {}
  Arg(std::nullptr_t) noexcept : kind_(Kind::Nil) {}
  Arg(bool b) noexcept : kind_(Kind::Bool) { u_.b = b; }
  // A char is one character of text; signed/unsigned char are small numbers.
  Arg(char c) noexcept : kind_(Kind::Char) { u_.c = c; }
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Arg(T v) noexcept {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::Int;
      u_.i = v;
    } else {
      kind_ = Kind::Uint;
      u_.u = v;
    }
  }
  template <std::floating_point T>
  Arg(T v) noexcept : kind_(Kind::Float), single_(std::is_same_v<T, float>) {
    u_.f = static_cast<double>(v);
  }
  template <class E>
    requires std::is_enum_v<E>
  Arg(E e) noexcept : Arg(static_cast<std::underlying_type_t<E>>(e)) {}
  // A null C string prints as "<nil>".
  Arg(const char* s) noexcept : kind_(s ? Kind::Text : Kind::Nil), text_(s ? s : "") {}
  Arg(std::string_view s) noexcept : kind_(Kind::Text), text_(s) {}
  Arg(const std::string& s) noexcept : kind_(Kind::Text), text_(s) {}
  // An Error prints its text; an empty Error prints as "<nil>".
  Arg(const tavro::Error& e) noexcept
      : kind_(e ? Kind::Error : Kind::Nil), text_(e ? std::string_view(e.message()) : "") {}
  // A duration prints as "1.5s", "850µs", "0s" (%v, %s) or as nanoseconds (%d).
  template <class Rep, class Period>
  Arg(std::chrono::duration<Rep, Period> d) noexcept : kind_(Kind::Duration) {
    u_.i = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  }
  // Other pointers are refused rather than silently printed as booleans.
  template <class T>
  Arg(const T*) = delete;

  Kind kind() const noexcept { return kind_; }
  bool AsBool() const noexcept { return u_.b; }
  std::int64_t AsInt() const noexcept { return u_.i; }
  std::uint64_t AsUint() const noexcept { return u_.u; }
  double AsFloat() const noexcept { return u_.f; }
  // True when the value came from a float (its shortest form is taken at float precision).
  bool IsSingle() const noexcept { return single_; }
  char AsChar() const noexcept { return u_.c; }
  // The text of Text and Error values.
  std::string_view AsText() const noexcept { return text_; }

 private:
  Kind kind_;
  bool single_ = false;
  union {
    bool b;
    std::int64_t i;
    std::uint64_t u;
    double f;
    char c;
  } u_{};
  std::string_view text_;
};

// Formats `format` with `args` (see the top of this file).
std::string SprintfArgs(std::string_view format, std::span<const Arg> args);
// Same as SprintfArgs, appending to `out` (lets hot paths reuse one buffer).
void AppendSprintf(std::string& out, std::string_view format, std::span<const Arg> args);
// The values in their default text form (%v); a space goes between two neighbours when neither
// is text.
std::string SprintArgs(std::span<const Arg> args);
// One value in its default text form (%v).
std::string ToText(const Arg& arg);
// The duration notation used in messages: "0s", "850ns", "850µs", "1.234567ms", "2.5s", "1m30s",
// "1h0m0s".
std::string DurationString(std::chrono::nanoseconds d);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return SprintfArgs(format, {});
  } else {
    const Arg list[] = {Arg(args)...};
    return SprintfArgs(format, list);
  }
}

template <class... A>
std::string Sprint(const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return {};
  } else {
    const Arg list[] = {Arg(args)...};
    return SprintArgs(list);
  }
}

}  // namespace tavro
