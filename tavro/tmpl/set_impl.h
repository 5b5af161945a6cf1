#pragma once
// Internal state of a template set, shared by the parser front end, escaper and executor.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tavro/tmpl/escape_context.h"
#include "tavro/tmpl/node.h"
#include "tavro/tmpl/template.h"

namespace tavro::tmpl {

struct SetImpl {
  Options opts;
  std::map<std::string, Function, std::less<>> funcs;
  std::map<std::string, std::shared_ptr<Tree>, std::less<>> trees;

  // HTML mode: every template is escaped once, before the first execution; afterwards the
  // trees are read-only and executions need no lock.
  std::mutex prepare_mu;
  std::atomic<bool> prepared{false};
  std::map<std::string, Context> esc_output;                 // end context per (mangled) name
  std::map<std::string, std::string, std::less<>> esc_errors;  // name -> escaping error

  const Tree* lookup(std::string_view name) const {
    auto it = trees.find(name);
    return it == trees.end() ? nullptr : it->second.get();
  }
};

// Escapes every template of the set (HTML mode); records per-name errors in esc_errors.
void escape_set(SetImpl& set);
// Runs `tree` with `data`, appending to out. Throws TemplateError.
void execute_tree(const SetImpl& set, const Tree& tree, std::string& out, const Value& data);
// Line and column of byte `pos` in a tree's text, as "NAME:LINE:COL".
std::string location(const Tree& tree, int pos);

}  // namespace tavro::tmpl
