/*
 * Keeps route parameters in two parallel vectors whose first size_ slots are live; slots beyond
 * size_ keep their old strings, so a reused store assigns into existing storage. Lookups scan
 * linearly and compare names exactly.
 */
#include "tavro/context/params.h"

namespace tavro::context {

RouteParams::RouteParams() {
  names_.reserve(kInitialCapacity);
  values_.reserve(kInitialCapacity);
}

void RouteParams::SetParam(std::string_view name, std::string_view value) {
  // A repeated name overwrites its value, so names among the live slots stay unique and Params
  // never drops one.
  for (std::size_t i = 0; i < size_; ++i) {
    if (names_[i] == name) {
      values_[i].assign(value);
      return;
    }
  }
  if (size_ < names_.size()) {
    // A pooled store usually sees the same names request after request.
    if (names_[size_] != name) names_[size_].assign(name);
    values_[size_].assign(value);
  } else {
    names_.emplace_back(name);
    values_.emplace_back(value);
  }
  ++size_;
}

std::string_view RouteParams::Param(std::string_view name) const {
  for (std::size_t i = 0; i < size_; ++i) {
    if (names_[i] == name) return values_[i];
  }
  return {};
}

bool RouteParams::Has(std::string_view name) const {
  for (std::size_t i = 0; i < size_; ++i) {
    if (names_[i] == name) return true;
  }
  return false;
}

std::map<std::string, std::string> RouteParams::Params() const {
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < size_; ++i) out.emplace(names_[i], values_[i]);
  return out;
}

}  // namespace tavro::context
