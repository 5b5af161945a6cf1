#pragma once
// The per-request data map: one map per request, shared by the context, the controller and the
// templates. Its value type is named here once so the rest of the framework never spells it.
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tavro/base/error.h"
#include "tavro/tmpl/value.h"

namespace tavro::context {

// A dynamic value of the data map (the template engine's value).
using DataValue = tmpl::Value;
// Text keys in byte order.
using DataMap = tmpl::Map;

// The JSON form of a data value: maps with their keys in order, records (objects) with their
// fields in declaration order, times as RFC 3339 texts. Functions have no JSON form.
Result<nlohmann::ordered_json> DataToJSON(const DataValue& value);
// A value holding markup that templates insert without escaping.
DataValue HTMLValue(std::string html);

// A handle on the data map of one request, as controllers hold it: Data["Title"] = "...".
class DataRef {
 public:
  DataRef() = default;
  explicit DataRef(DataMap* map) : map_(map) {}
  // The value under key, created null when absent.
  DataValue& operator[](std::string_view key) {
    auto it = map_->lower_bound(key);  // one walk of the tree, for the look-up and the insert
    if (it == map_->end() || it->first != key) it = map_->emplace_hint(it, std::string(key), DataValue());
    return it->second;
  }
  // The value under key, or null when absent.
  const DataValue* Find(std::string_view key) const {
    auto it = map_->find(key);
    return it == map_->end() ? nullptr : &it->second;
  }
  void Erase(std::string_view key) {
    auto it = map_->find(key);
    if (it != map_->end()) map_->erase(it);
  }
  DataMap& Map() const { return *map_; }
  DataMap* get() const { return map_; }

 private:
  DataMap* map_ = nullptr;
};

}  // namespace tavro::context
