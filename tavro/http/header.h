#pragma once
// Case-insensitive, multi-valued HTTP header map that keeps insertion order.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavro::http {

// Canonical form of a header name: first letter and each letter after "-" upper-cased,
// the rest lower-cased ("content-type" -> "Content-Type"). Names with other bytes than
// token characters are returned unchanged.
std::string CanonicalHeaderKey(std::string_view key);

// True when name is a non-empty token, the only form a header field name may take on the wire.
bool ValidHeaderFieldName(std::string_view name);

// True when a and b are equal ignoring ASCII case.
bool EqualFold(std::string_view a, std::string_view b);

class Header {
 public:
  using Field = std::pair<std::string, std::string>;

  // First value of the name, "" when absent.
  std::string_view Get(std::string_view name) const;
  // All values of the name, in order.
  std::vector<std::string> Values(std::string_view name) const;
  // True when at least one field of the name exists.
  bool Has(std::string_view name) const;
  // Replaces every value of the name by one value.
  void Set(std::string_view name, std::string_view value);
  // Appends a value, keeping earlier ones.
  void Add(std::string_view name, std::string_view value);
  // Removes every value of the name.
  void Del(std::string_view name);
  void Clear() { fields_.clear(); }
  bool Empty() const { return fields_.empty(); }
  size_t Size() const { return fields_.size(); }

  // Every field in insertion order (names canonicalised when added through Set/Add).
  const std::vector<Field>& Fields() const { return fields_; }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  std::vector<Field> fields_;
};

}  // namespace tavro::http
