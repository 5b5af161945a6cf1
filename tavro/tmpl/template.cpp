/*
 * Manages a set of named templates and runs them. parse turns text into named trees and stores
 * them in the shared SetImpl. While parsing, each function identifier is looked up first among the
 * host functions and then among the builtins. execute, on its first call, escapes the whole set
 * once under a lock in HTML mode. It then looks up the tree and runs it, turning a thrown
 * TemplateError into a returned Error. The ostream and render overloads both go through the string
 * form of execute.
 */
#include "tavro/tmpl/template.h"

#include "tavro/tmpl/builtins.h"
#include "tavro/tmpl/parser.h"
#include "tavro/tmpl/set_impl.h"

namespace tavro::tmpl {

Set::Set(Options opts) : impl_(std::make_unique<SetImpl>()) { impl_->opts = std::move(opts); }
Set::~Set() = default;
Set::Set(Set&&) noexcept = default;
Set& Set::operator=(Set&&) noexcept = default;

const Options& Set::options() const { return impl_->opts; }

Set& Set::funcs(const FuncMap& fm) {
  // A name that is already registered gets the new function, and all other entries are kept.
  for (const auto& [name, fn] : fm) impl_->funcs.insert_or_assign(name, fn);
  return *this;
}

Error Set::parse(std::string_view name, std::string_view text) {
  SetImpl& s = *impl_;
  // Once the set is prepared, HTML mode refuses new text because the escaped trees are fixed. Text
  // mode only clears the flag, so the next execute prepares again.
  if (s.prepared.load()) {
    if (s.opts.mode == Mode::HTML) return Error("html/template: cannot Parse after Execute");
    s.prepared = false;
  }
  auto source = std::make_shared<const std::string>(text);
  // Host functions shadow builtins of the same name. Returning false leaves the parser to handle
  // an unknown name. The resolver captures s by reference and is used only during this call.
  FuncResolver resolve = [&s](IdentifierArg& id) {
    if (auto it = s.funcs.find(id.name); it != s.funcs.end()) {
      id.fn = &it->second;
      return true;
    }
    if (const BuiltinInfo* b = find_builtin(id.name)) {
      id.builtin = b->id;
      return true;
    }
    return false;
  };
  try {
    auto trees = parse_templates(name, source, s.opts.left_delim, s.opts.right_delim, resolve);
    // All trees are stored only after parse_templates returns, so text that fails to parse adds or
    // replaces nothing.
    for (auto& [tname, tree] : trees) {
      auto it = s.trees.find(tname);
      // A body of only white space or comments does not replace an existing definition.
      if (it != s.trees.end() && is_empty_tree(tree->root.get())) continue;
      s.trees[tname] = std::shared_ptr<Tree>(std::move(tree));
    }
  } catch (const TemplateError& e) {
    return Error(e.what());
  }
  return Error();
}

bool Set::has(std::string_view name) const { return impl_->trees.count(name) > 0; }

std::vector<std::string> Set::names() const {
  std::vector<std::string> out;
  for (const auto& [name, tree] : impl_->trees)
    if (name.find("$htmltemplate_") == std::string::npos) out.push_back(name);
  return out;
}

Error Set::execute(std::string& out, std::string_view name, const Value& data) const {
  SetImpl& s = *impl_;
  // Double-checked preparation: the acquire load is the lock-free fast path. The recheck under the
  // lock makes only one thread run escape_set. The release store publishes the escaped trees to
  // any thread that later sees true.
  if (!s.prepared.load(std::memory_order_acquire)) {
    std::lock_guard lock(s.prepare_mu);
    if (!s.prepared.load()) {
      if (s.opts.mode == Mode::HTML) escape_set(s);
      s.prepared.store(true, std::memory_order_release);
    }
  }
  const Tree* tree = s.lookup(name);
  if (!tree) {
    if (s.opts.mode == Mode::HTML) return Error("html/template: \"" + std::string(name) + "\" is undefined");
    return Error("template: no template \"" + std::string(name) + "\" associated with template set");
  }
  if (s.opts.mode == Mode::HTML) {
    // A template that failed escaping is refused on every execution with its stored message, while
    // the other templates still run.
    if (auto it = s.esc_errors.find(name); it != s.esc_errors.end()) return Error(it->second);
  }
  try {
    execute_tree(s, *tree, out, data);
  } catch (const TemplateError& e) {
    return Error(e.what());
  }
  return Error();
}

Error Set::execute(std::ostream& os, std::string_view name, const Value& data) const {
  std::string out;
  // Output produced before an error is still written to the stream.
  Error err = execute(out, name, data);
  os << out;
  return err;
}

Result<std::string> Set::render(std::string_view name, const Value& data) const {
  std::string out;
  // On error the partial output is dropped and only the error is returned.
  if (Error err = execute(out, name, data)) return err;
  return out;
}

}  // namespace tavro::tmpl
