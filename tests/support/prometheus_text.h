/*
 * Parsing happens entirely in the constructor, so Problems and Families are final once the object
 * exists. parse hands each line to parseComment or parseSample. A TYPE line sets the current
 * family, and later samples must belong to it and are stored under it rather than under their own
 * names, so a histogram's _bucket, _sum and _count lines share one MetricFamily. After the last
 * line, families without a TYPE are reported and histograms are regrouped by label set in
 * checkHistogram. Value searches the stored samples of all families by sample name.
 */
#pragma once
// A strict reader of the plain-text metrics exposition format for tests: it checks the HELP and
// TYPE lines, names, label syntax and escapes, sample values, that every sample belongs to the
// family announced before it, that no series repeats, and that each histogram's buckets rise in
// `le` and in count and end with "+Inf" equal to its _count. Problems are collected, not thrown.
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tavro::testing {

// One series line: its full sample name (histogram suffix included), its labels with escapes
// already resolved, and its value. An optional time stamp after the value is dropped.
struct MetricSample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

// help holds a single space when the HELP text was empty, so an empty help means only that no HELP
// line was seen. A family is created by a HELP or TYPE line and never by a sample.
struct MetricFamily {
  std::string help;
  std::string type;
  std::vector<MetricSample> samples;
};

class PrometheusText {
 public:
  explicit PrometheusText(const std::string& text) { parse(text); }

  // Everything that is not valid; empty for a valid document.
  const std::vector<std::string>& Problems() const { return problems_; }
  // Keyed by the name on HELP/TYPE lines, so samples req_bucket, req_sum and req_count are found
  // under "req".
  const std::map<std::string, MetricFamily>& Families() const { return families_; }

  // The value of the sample `name` whose labels include `labels`, when exactly one matches.
  std::optional<double> Value(const std::string& name, const std::map<std::string, std::string>& labels = {}) const {
    // This scans every family because histogram samples are stored under the family name, not
    // their own. Labels left out of `labels` are ignored, so asking for req_bucket without le
    // matches every bucket of that series and yields nullopt.
    std::optional<double> found;
    int matches = 0;
    for (const auto& [family, f] : families_) {
      for (const auto& s : f.samples) {
        if (s.name != name) continue;
        bool all = true;
        for (const auto& [k, v] : labels) {
          auto it = s.labels.find(k);
          if (it == s.labels.end() || it->second != v) all = false;
        }
        if (all) {
          found = s.value;
          ++matches;
        }
      }
    }
    // No match and several matches both give nullopt: with series x{a="1"} and x{a="2"}, a query
    // without labels returns neither value.
    return matches == 1 ? found : std::nullopt;
  }
  // Like Value, with 0 for a series that does not exist (yet).
  double ValueOr0(const std::string& name, const std::map<std::string, std::string>& labels = {}) const {
    // A query that matches two or more series also gives 0.
    return Value(name, labels).value_or(0);
  }

 private:
  // Adds the 1-based line number. Problems found after parsing (missing TYPE, histogram checks)
  // are pushed without one.
  void problem(int line, const std::string& what) { problems_.push_back("line " + std::to_string(line) + ": " + what); }

  static bool validName(const std::string& n) {
    static const std::regex re("[a-zA-Z_:][a-zA-Z0-9_:]*");
    return std::regex_match(n, re);
  }
  static bool validLabelName(const std::string& n) {
    static const std::regex re("[a-zA-Z_][a-zA-Z0-9_]*");
    // Names beginning with "__" are refused even though the pattern accepts them.
    return std::regex_match(n, re) && n.rfind("__", 0) != 0;
  }
  static std::optional<double> number(const std::string& s) {
    if (s == "+Inf" || s == "Inf") return INFINITY;
    if (s == "-Inf") return -INFINITY;
    if (s == "NaN") return NAN;
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    // Any trailing text is refused, so "1.5x" fails.
    if (end != s.c_str() + s.size()) return std::nullopt;
    return d;
  }

  // The family a sample name belongs to, given the current family and its type.
  static bool belongs(const std::string& sample, const std::string& family, const std::string& type) {
    // For a histogram family "req", the samples req_bucket, req_sum and req_count belong but req
    // does not. Any other type accepts only the exact family name.
    if (sample == family) return type != "histogram";
    if (type == "histogram") {
      for (const char* suffix : {"_bucket", "_sum", "_count"}) {
        if (sample == family + suffix) return true;
      }
    }
    return false;
  }

  void parse(const std::string& text) {
    // Checked on the raw text because getline cannot tell whether the last line ended with a line
    // feed. An empty document passes.
    if (!text.empty() && text.back() != '\n') problems_.push_back("the document does not end with a line feed");
    std::istringstream in(text);
    std::string line;
    // Only TYPE lines set this. After a HELP line with no TYPE, samples are still judged against
    // the previous family.
    std::string current;  // family of the latest TYPE line
    std::set<std::string> seenSeries;
    int no = 0;
    while (std::getline(in, line)) {
      ++no;
      // Blank lines are skipped, not reported.
      if (line.empty()) continue;
      if (line[0] == '#') {
        parseComment(no, line, current);
        continue;
      }
      parseSample(no, line, current, seenSeries);
    }
    // This runs after every line is read, so histograms are judged on all of their samples.
    for (const auto& [name, f] : families_) {
      if (f.type.empty()) problems_.push_back(name + ": HELP without TYPE");
      if (f.type == "histogram") checkHistogram(name, f);
    }
  }

  void parseComment(int no, const std::string& line, std::string& current) {
    // The space before the text is optional, so "# HELP name" matches with an empty rest. Lines
    // that start with '#' but do not match are ignored.
    static const std::regex re(R"(# (HELP|TYPE) (\S+) ?(.*))");
    std::smatch m;
    if (!std::regex_match(line, m, re)) return;  // a plain comment
    const std::string kind = m[1], name = m[2], rest = m[3];
    if (!validName(name)) problem(no, "bad metric name " + name);
    // The family is created even when its name was reported as bad, so later checks still run on
    // it.
    MetricFamily& f = families_[name];
    if (kind == "HELP") {
      if (!f.help.empty() || !f.type.empty()) problem(no, "HELP after the family started: " + name);
      for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '\\' && (i + 1 >= rest.size() || (rest[i + 1] != '\\' && rest[i + 1] != 'n')))
          problem(no, "bad escape in HELP of " + name);
        if (rest[i] == '\\') ++i;
      }
      f.help = rest.empty() ? " " : rest;
    } else {
      static const std::set<std::string> types{"counter", "gauge", "histogram", "summary", "untyped"};
      // An unknown type is still stored, so belongs treats it like any non-histogram type.
      if (!types.count(rest)) problem(no, "unknown type " + rest);
      if (!f.type.empty()) problem(no, "second TYPE line for " + name);
      if (!f.samples.empty()) problem(no, "TYPE after samples of " + name);
      f.type = rest;
      // Every later sample is attributed to this family until the next TYPE line.
      current = name;
    }
  }

  void parseSample(int no, const std::string& line, const std::string& current, std::set<std::string>& seen) {
    MetricSample s;
    size_t at = 0;
    while (at < line.size() && line[at] != '{' && line[at] != ' ') ++at;
    s.name = line.substr(0, at);
    // return problem(...) records the problem and drops the line, so a rejected sample is neither
    // stored nor entered in seen.
    if (!validName(s.name)) return problem(no, "bad sample name " + s.name);
    if (at < line.size() && line[at] == '{') {
      ++at;
      while (at < line.size() && line[at] != '}') {
        size_t eq = line.find('=', at);
        if (eq == std::string::npos) return problem(no, "label without value");
        std::string key = line.substr(at, eq - at);
        if (!validLabelName(key)) return problem(no, "bad label name " + key);
        at = eq + 1;
        if (at >= line.size() || line[at] != '"') return problem(no, "label value not quoted");
        ++at;
        std::string value;
        // Stops at the first unescaped quote; an escaped quote is consumed by the inner ++at.
        for (; at < line.size() && line[at] != '"'; ++at) {
          if (line[at] == '\\') {
            ++at;
            if (at >= line.size()) return problem(no, "escape at end of line");
            if (line[at] == 'n') {
              value += '\n';
            } else if (line[at] == '\\' || line[at] == '"') {
              value += line[at];
            } else {
              return problem(no, "bad escape in label value");
            }
          } else {
            value += line[at];
          }
        }
        if (at >= line.size()) return problem(no, "unterminated label value");
        ++at;  // closing quote
        if (s.labels.count(key)) return problem(no, "label repeated: " + key);
        s.labels[key] = value;
        // The comma is optional and a trailing one is accepted: {a="1",} parses as one label.
        if (at < line.size() && line[at] == ',') ++at;
      }
      if (at >= line.size()) return problem(no, "unterminated label set");
      ++at;  // '}'
    }
    // Exactly one space must follow. With two spaces, valueText is empty and number rejects it.
    if (at >= line.size() || line[at] != ' ') return problem(no, "no space before the value");
    std::string rest = line.substr(at + 1);
    std::string valueText = rest.substr(0, rest.find(' '));  // an optional time stamp may follow
    auto v = number(valueText);
    if (!v) return problem(no, "bad value " + valueText);
    s.value = *v;
    // When current is set, families_[current] already exists because the TYPE line that set
    // current created it.
    if (current.empty() || !belongs(s.name, current, families_[current].type))
      return problem(no, s.name + " does not belong to the family announced before it (" + current + ")");
    const MetricFamily& f = families_[current];
    // !(v >= 0) also catches NaN. The suffix rule applies to every type, so even a gauge family
    // named queue_count must not be negative.
    if ((f.type == "counter" || s.name.ends_with("_count") || s.name.ends_with("_bucket")) && !(s.value >= 0))
      problem(no, "negative count in " + s.name);
    std::string key = s.name;
    // The \x1f separator keeps name and pairs apart. Labels come from a std::map, so
    // x{a="1",b="2"} and x{b="2",a="1"} build the same key and count as one series.
    for (const auto& [k, val] : s.labels) key += "\x1f" + k + "=" + val;
    // A repeated series is reported but still stored.
    if (!seen.insert(key).second) problem(no, "series repeated: " + s.name);
    families_[current].samples.push_back(std::move(s));
  }

  void checkHistogram(const std::string& name, const MetricFamily& f) {
    // Group by the labels other than le.
    struct Parts {
      std::vector<std::pair<double, double>> buckets;  // le, count in document order
      std::optional<double> sum, count;
    };
    // Keyed by the labels minus le, so req_bucket{path="/",le="1"} and req_sum{path="/"} land in
    // one group.
    std::map<std::map<std::string, std::string>, Parts> groups;
    for (const auto& s : f.samples) {
      auto labels = s.labels;
      if (s.name == name + "_bucket") {
        auto le = labels.find("le");
        if (le == labels.end()) {
          problems_.push_back(name + ": bucket without le");
          continue;
        }
        auto bound = number(le->second);
        if (!bound) {
          problems_.push_back(name + ": bad le " + le->second);
          continue;
        }
        labels.erase(le);
        groups[labels].buckets.emplace_back(*bound, s.value);
      } else if (s.name == name + "_sum") {
        groups[labels].sum = s.value;
      } else {
        // Only samples accepted by belongs reach here, so this is the _count line.
        groups[labels].count = s.value;
      }
    }
    for (const auto& [labels, p] : groups) {
      std::string id = name;
      for (const auto& [k, v] : labels) id += " " + k + "=" + v;
      if (!p.sum) problems_.push_back(id + ": no _sum");
      if (!p.count) problems_.push_back(id + ": no _count");
      // Buckets keep their written order, so this checks the last bucket written. A group with
      // only _sum or _count is reported here and skipped.
      if (p.buckets.empty() || !std::isinf(p.buckets.back().first)) {
        problems_.push_back(id + ": the last bucket is not +Inf");
        continue;
      }
      // Neighbours are compared in written order, so out-of-order bucket lines are reported, not
      // sorted. An equal le also counts as not rising.
      for (size_t i = 1; i < p.buckets.size(); ++i) {
        if (!(p.buckets[i].first > p.buckets[i - 1].first)) problems_.push_back(id + ": le does not rise");
        if (p.buckets[i].second < p.buckets[i - 1].second) problems_.push_back(id + ": bucket counts fall");
      }
      // Both values were parsed from text, so a matching pair such as le="+Inf" 7 and _count 7
      // compares equal exactly.
      if (p.count && p.buckets.back().second != *p.count) problems_.push_back(id + ": +Inf bucket differs from _count");
    }
  }

  // Filled by parseComment and parseSample. Iteration is in name order, not document order.
  std::map<std::string, MetricFamily> families_;
  // Line problems appear in document order, followed by the problems found after parsing.
  std::vector<std::string> problems_;
};

}  // namespace tavro::testing
