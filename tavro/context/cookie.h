#pragma once
// The text of a Set-Cookie header built from a name, a value and up to five positional options.
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace tavro::context {

// One positional cookie option of any kind. How an entry counts depends on its kind and position:
// 1 max age (signed 32/64-bit integers only), 2 path, 3 domain (non-empty text only), 4 secure
// (a boolean decides; any other value counts as true unless absent or empty text), 5 HTTP-only
// (only the boolean true). Text is held as a view, valid for the call it is passed to.
class CookieArg {
 public:
  enum class Kind { Absent, Bool, Int, Other, Text };

  CookieArg() = default;
  CookieArg(std::nullptr_t) {}
  CookieArg(bool v) : kind_(Kind::Bool), bool_(v) {}
  // Signed integers of 32 or 64 bits are numbers; other integers (unsigned, narrow) are not.
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  CookieArg(T v) : kind_(std::is_signed_v<T> && sizeof(T) >= 4 ? Kind::Int : Kind::Other),
                   int_(static_cast<std::int64_t>(v)) {}
  CookieArg(double) : kind_(Kind::Other) {}
  CookieArg(const char* v) : kind_(Kind::Text), text_(v) {}
  CookieArg(std::string_view v) : kind_(Kind::Text), text_(v) {}
  CookieArg(const std::string& v) : kind_(Kind::Text), text_(v) {}

  Kind kind() const { return kind_; }
  bool boolValue() const { return bool_; }
  std::int64_t intValue() const { return int_; }
  std::string_view text() const { return text_; }

 private:
  Kind kind_ = Kind::Absent;
  bool bool_ = false;
  std::int64_t int_ = 0;
  std::string_view text_;
};

// Appends the Set-Cookie value for name=value with the options to `out`; `now` dates Expires.
void AppendCookie(std::string& out, std::string_view name, std::string_view value,
                  std::span<const CookieArg> others, std::chrono::system_clock::time_point now);

// The Set-Cookie value, dated by the current time.
std::string CookieText(std::string_view name, std::string_view value,
                       std::initializer_list<CookieArg> others = {});

// Cookie name with line feeds and carriage returns replaced by '-'.
std::string sanitizeName(std::string_view name);
// Cookie value (also path and domain) with line feeds, carriage returns and ';' replaced by ' '.
std::string sanitizeValue(std::string_view value);

}  // namespace tavro::context
