/*
 * Builds the exposition text by appending to one string. Family writes the HELP and TYPE lines,
 * and each Sample writes a name, an optional braced label set and a value. The text follows call
 * order, and nothing checks that a family is written before its samples.
 */
#include "tavro/toolbox/exposition.h"

#include <charconv>
#include <cmath>

namespace tavro::toolbox {

namespace {

// HELP texts escape backslash and line feed; label values also the double quote.
void appendEscaped(std::string& out, std::string_view text, bool quote) {
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string ExpositionWriter::Number(double value) {
  // NaN and infinities get the spellings the format uses, since to_chars would write "nan" and
  // "inf".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[32];
  // 32 bytes hold any shortest round-trip double; e.g. 0.1 is written as "0.1".
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

void ExpositionWriter::Family(std::string_view name, std::string_view help, std::string_view type) {
  out_ += "# HELP ";
  out_ += name;
  out_ += ' ';
  appendEscaped(out_, help, false);
  out_ += "\n# TYPE ";
  out_ += name;
  out_ += ' ';
  out_ += type;
  out_ += '\n';
}

void ExpositionWriter::labels(MetricLabels labels) {
  // No labels means no braces: "up 1", not "up{} 1".
  if (labels.size() == 0) return;
  out_ += '{';
  bool first = true;
  for (const auto& [key, value] : labels) {
    if (!first) out_ += ',';
    first = false;
    out_ += key;
    out_ += "=\"";
    appendEscaped(out_, value, true);
    out_ += '"';
  }
  out_ += '}';
}

void ExpositionWriter::Sample(std::string_view name, MetricLabels l, double value) {
  out_ += name;
  labels(l);
  out_ += ' ';
  out_ += Number(value);
  out_ += '\n';
}

void ExpositionWriter::Sample(std::string_view name, MetricLabels l, int64_t value) {
  out_ += name;
  labels(l);
  out_ += ' ';
  out_ += std::to_string(value);
  out_ += '\n';
}

void ExpositionWriter::Sample(std::string_view name, MetricLabels l, uint64_t value) {
  out_ += name;
  labels(l);
  out_ += ' ';
  out_ += std::to_string(value);
  out_ += '\n';
}

}  // namespace tavro::toolbox
