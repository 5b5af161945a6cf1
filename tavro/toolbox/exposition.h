#pragma once
// Writes metric families in the plain-text exposition format scrapers read: a "# HELP" and a
// "# TYPE" line per family, then one line per sample with its labels and value.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tavro::toolbox {

using MetricLabels = std::initializer_list<std::pair<std::string_view, std::string_view>>;

class ExpositionWriter {
 public:
  // Starts a family; `type` is "counter", "gauge" or "histogram".
  void Family(std::string_view name, std::string_view help, std::string_view type);
  // One sample line; `name` carries the suffix for histogram parts ("_bucket", "_sum", ...).
  void Sample(std::string_view name, MetricLabels labels, double value);
  void Sample(std::string_view name, MetricLabels labels, int64_t value);
  void Sample(std::string_view name, MetricLabels labels, uint64_t value);

  const std::string& Text() const { return out_; }

  // A number as the format writes it: shortest round-trip form, "+Inf", "-Inf" or "NaN".
  static std::string Number(double value);

 private:
  void labels(MetricLabels labels);
  std::string out_;
};

}  // namespace tavro::toolbox
