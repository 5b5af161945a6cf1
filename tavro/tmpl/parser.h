#pragma once
// Parses template text into trees: the named template plus every define/block it contains.
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tavro/tmpl/node.h"

namespace tavro::tmpl {

// A parse, escape or execution failure; what() is the full message.
struct TemplateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Resolves a function name at parse time; false when no such function exists.
using FuncResolver = std::function<bool(IdentifierArg& ident)>;

// Parses `text` as template `name`. Returns all trees by name (the top-level tree included).
// Throws TemplateError "template: NAME:LINE: MSG".
std::map<std::string, std::unique_ptr<Tree>, std::less<>> parse_templates(std::string_view name,
                                                                          std::shared_ptr<const std::string> text,
                                                                          std::string_view left, std::string_view right,
                                                                          const FuncResolver& resolve);

// Decodes a Go string literal ("..." with escapes, or `raw`); false when malformed.
bool unquote(std::string_view lit, std::string& out);

}  // namespace tavro::tmpl
