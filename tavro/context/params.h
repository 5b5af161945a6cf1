#pragma once
// Route parameters of one request: names (with their leading ':') and values in match order.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::context {

// Parallel name/value lists that keep their storage across requests, so that recording the
// parameters of a request reuses the strings of the previous one instead of allocating.
class RouteParams {
 public:
  // Room for this many parameters is reserved up front.
  static constexpr std::size_t kInitialCapacity = 50;

  RouteParams();

  // Replaces the value of an existing parameter of that name, else appends the pair.
  void SetParam(std::string_view name, std::string_view value);
  // Value of the first parameter with exactly this name; empty when absent.
  std::string_view Param(std::string_view name) const;
  // True when a parameter of exactly this name is recorded.
  bool Has(std::string_view name) const;
  // Number of recorded parameters.
  std::size_t ParamsLen() const { return size_; }
  // Name and value of the i-th parameter (i < ParamsLen()).
  std::string_view NameAt(std::size_t i) const { return names_[i]; }
  std::string_view ValueAt(std::size_t i) const { return values_[i]; }
  // A new map from every parameter name to its value.
  std::map<std::string, std::string> Params() const;
  // Forgets every parameter while keeping the storage.
  void ResetParams() { size_ = 0; }

 private:
  std::vector<std::string> names_;
  std::vector<std::string> values_;
  std::size_t size_ = 0;  // live entries; slots beyond it are kept for reuse
};

}  // namespace tavro::context
