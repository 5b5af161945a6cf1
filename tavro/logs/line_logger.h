#pragma once
// A plain line logger: each call writes prefix + text (+ a line break when missing) as one piece
// to the byte-stream interface of a ZelLogger.
#include <source_location>
#include <string>
#include <string_view>

#include "tavro/base/sprintf.h"
#include "tavro/logs/zel_logger.h"

namespace tavro::logs {

class LineLogger {
 public:
  LineLogger(ZelLogger& out, std::string prefix) : out_(out), prefix_(std::move(prefix)) {}

  const std::string& Prefix() const { return prefix_; }
  // Writes Sprintf(format, values...).
  template <class... A>
  void Printf(FormatAt f, const A&... v) {
    Output(Sprintf(f.text, v...), f.where);
  }
  // Writes the values in their default form (Sprint).
  template <class... A>
  void Print(ValueAt first, const A&... v) {
    const Arg list[] = {first.value, Arg(v)...};
    Output(SprintArgs(list), first.where);
  }
  // Writes the values separated by single spaces.
  template <class... A>
  void Println(ValueAt first, const A&... v) {
    const Arg list[] = {first.value, Arg(v)...};
    std::string text;
    for (const Arg& a : list) {
      if (&a != list) text += ' ';
      text += ToText(a);
    }
    Output(text, first.where);
  }
  // Writes prefix + text, adding a line break when the text lacks one.
  void Output(std::string_view text, const std::source_location& where);

 private:
  ZelLogger& out_;
  std::string prefix_;
};

}  // namespace tavro::logs
