#pragma once
// Form and query values: each key maps to a list of values in arrival order.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/base/error.h"

namespace tavro::http {

class Values {
 public:
  using Map = std::map<std::string, std::vector<std::string>, std::less<>>;

  // First value of the key, "" when absent.
  std::string_view Get(std::string_view key) const;
  // All values of the key (empty when absent).
  const std::vector<std::string>& All(std::string_view key) const;
  bool Has(std::string_view key) const { return map_.find(key) != map_.end(); }
  void Set(std::string_view key, std::string_view value);
  void Add(std::string_view key, std::string_view value);
  void Del(std::string_view key);
  bool Empty() const { return map_.empty(); }
  size_t Size() const { return map_.size(); }
  // Keys in ascending order, joined as "k=v&k=v" with query escaping.
  std::string Encode() const;

  const Map& Raw() const { return map_; }
  Map& Raw() { return map_; }
  auto begin() const { return map_.begin(); }
  auto end() const { return map_.end(); }

 private:
  Map map_;
};

// Parses "a=1&b=2" into values, appending to `into`. Pairs that cannot be decoded are skipped;
// the first such problem is returned as the error (e.g. `invalid URL escape "%zz"`).
Error ParseQueryInto(std::string_view query, Values& into);
Values ParseQuery(std::string_view query);

// Decodes %XX escapes and "+" as blank (query form).
Result<std::string> QueryUnescape(std::string_view s);
// Decodes %XX escapes, keeping "+" (path form).
Result<std::string> PathUnescape(std::string_view s);
// Escapes everything but letters, digits and "-_.~"; blank becomes "+".
std::string QueryEscape(std::string_view s);
// Like QueryEscape but for one path segment: blank becomes "%20".
std::string PathEscape(std::string_view s);

}  // namespace tavro::http
