#pragma once
// A set of named templates: parse template texts (their define/block actions add further
// named templates), register host functions, execute a named template with a data Value.
// HTML mode escapes every printed value for the context it lands in; Text mode prints as is.
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/base/error.h"
#include "tavro/tmpl/value.h"

namespace tavro::tmpl {

enum class Mode { HTML, Text };

struct Options {
  Mode mode = Mode::HTML;
  std::string left_delim;   // "" means "{{"
  std::string right_delim;  // "" means "}}"
  bool missing_key_error = false;  // an absent map key stops execution instead of printing nothing
  int max_depth = 300;             // nested template calls before execution stops with an error
};

using FuncMap = std::map<std::string, Function, std::less<>>;

struct SetImpl;

class Set {
 public:
  explicit Set(Options opts = {});
  ~Set();
  Set(Set&&) noexcept;
  Set& operator=(Set&&) noexcept;

  // Adds or replaces host functions; names resolve when a template is parsed, so call this first.
  Set& funcs(const FuncMap& fm);
  // Parses `text` as template `name`. A later definition of a name replaces an earlier one,
  // unless its body is only white space and comments. Errors: "template: NAME:LINE: MSG".
  Error parse(std::string_view name, std::string_view text);
  bool has(std::string_view name) const;
  std::vector<std::string> names() const;

  // Executes template `name` with `data`, appending to `out`; output written before an error
  // stays. Safe to call from many threads at once (but not concurrently with parse).
  Error execute(std::string& out, std::string_view name, const Value& data) const;
  Error execute(std::ostream& os, std::string_view name, const Value& data) const;
  Result<std::string> render(std::string_view name, const Value& data) const;

  const Options& options() const;

 private:
  std::unique_ptr<SetImpl> impl_;
};

}  // namespace tavro::tmpl
