// The executor: walks a (possibly escaped) tree with a data value and appends the output.
#include <boost/container/small_vector.hpp>
#include <vector>

#include "tavro/tmpl/builtins.h"
#include "tavro/tmpl/escapers.h"
#include "tavro/tmpl/parser.h"
#include "tavro/tmpl/print.h"
#include "tavro/tmpl/set_impl.h"

namespace tavro::tmpl {

std::string location(const Tree& tree, int pos) {
  std::string_view text = tree.text ? std::string_view(*tree.text) : std::string_view();
  if (pos < 0) pos = 0;
  if (static_cast<std::size_t>(pos) > text.size()) pos = static_cast<int>(text.size());
  std::string_view before = text.substr(0, pos);
  int line = 1;
  for (char c : before)
    if (c == '\n') ++line;
  auto nl = before.rfind('\n');
  int col = nl == std::string_view::npos ? pos : pos - static_cast<int>(nl + 1);
  return tree.parse_name + ":" + std::to_string(line) + ":" + std::to_string(col);
}

namespace {

// How a walk ended: Break and Continue pass up through lists until a range loop receives them.
enum class Flow { Normal, Break, Continue };

// Evaluates one tree against one data value. It keeps the variable stack, the current tree and the
// last node handed to at(), which every TemplateError quotes.
class Exec {
 public:
  Exec(const SetImpl& set, std::string& out) : set_(set), out_(out) {}

  // Seeds the stack with "$" bound to the data, then walks the root with the data as dot.
  void run(const Tree& tree, const Value& data) {
    tree_ = &tree;
    vars_.reserve(16);
    vars_.emplace_back("$", data);
    walk(data, tree.root.get());
  }

 private:
  const SetImpl& set_;
  std::string& out_;
  const Tree* tree_ = nullptr;
  // Variable bindings, innermost last. Each scope is left by resizing back to a saved size, and
  // lookups only search down to var_base_. Growth can move the elements, so references into this
  // vector are short-lived.
  std::vector<std::pair<std::string_view, Value>> vars_;
  // Index of the first binding the current template may see. A template call raises it, so the
  // callee cannot see the caller's variables.
  std::size_t var_base_ = 0;
  // Number of nested template calls, checked against opts.max_depth.
  int depth_ = 0;
  // The node being evaluated, for error messages.
  int at_pos_ = 0;
  const Arg* at_arg_ = nullptr;
  const Command* at_cmd_ = nullptr;
  const Node* at_node_ = nullptr;
  // Reused by print when several escapers are chained, so each action does not allocate fresh
  // buffers.
  std::string scratch_a_, scratch_b_;

  // Each at() overload records one node and clears the other two, so errorf quotes only the most
  // recent node.
  void at(const Arg* a) {
    at_arg_ = a;
    at_cmd_ = nullptr;
    at_node_ = nullptr;
    at_pos_ = a->pos;
  }
  void at(const Command* c) {
    at_arg_ = nullptr;
    at_cmd_ = c;
    at_node_ = nullptr;
    at_pos_ = c->pos;
  }
  void at(const Node* n) {
    at_arg_ = nullptr;
    at_cmd_ = nullptr;
    at_node_ = n;
    at_pos_ = n->pos;
  }

  // Quotes the recorded node's text, cut to 20 characters plus "...", together with its location
  // and the tree name. It always throws.
  [[noreturn]] void errorf(const std::string& msg) {
    std::string ctx;
    if (at_arg_) at_arg_->str(ctx);
    else if (at_cmd_) at_cmd_->str(ctx);
    else if (at_node_) at_node_->str(ctx);
    if (ctx.size() > 20) ctx = ctx.substr(0, 20) + "...";
    throw TemplateError("template: " + location(*tree_, at_pos_) + ": executing \"" + tree_->name + "\" at <" + ctx +
                        ">: " + msg);
  }

  // A list stops at the first Break or Continue and hands it to its parent. Every other node
  // returns Normal, apart from if/with, which pass on their branch's flow.
  Flow walk(const Value& dot, const Node* n) {
    switch (n->type) {
      case NodeType::Action: {
        auto* a = static_cast<const ActionNode*>(n);
        Value v = eval_pipeline(dot, *a->pipe);
        // A pipeline that declares or assigns variables prints nothing.
        if (a->pipe->decl.empty()) print(a, v);
        return Flow::Normal;
      }
      case NodeType::List:
        for (const auto& c : static_cast<const ListNode*>(n)->nodes) {
          Flow f = walk(dot, c.get());
          if (f != Flow::Normal) return f;
        }
        return Flow::Normal;
      case NodeType::Text: out_ += static_cast<const TextNode*>(n)->text; return Flow::Normal;
      case NodeType::If:
      case NodeType::With: return walk_if_with(dot, static_cast<const BranchNode*>(n));
      case NodeType::Range: return walk_range(dot, static_cast<const BranchNode*>(n));
      case NodeType::Template: walk_template(dot, static_cast<const TemplateNode*>(n)); return Flow::Normal;
      case NodeType::Break: return Flow::Break;
      case NodeType::Continue: return Flow::Continue;
      default: return Flow::Normal;
    }
  }

  // With no escapers, nil prints "<no value>", a function value is an error, and anything else
  // goes through print_value. One escaper writes straight into out_. With several, the first
  // escapes the value, each middle one runs text to text between the scratch buffers, and the last
  // appends to out_. For example, with e0,e1,e2: e0(v) goes to a, e1(a) goes to b, the swap leaves
  // it in a, and e2(a) goes to out_.
  void print(const ActionNode* a, const Value& v) {
    const auto& esc = a->escapers;
    if (esc.empty()) {
      if (v.is_nil()) {
        out_ += "<no value>";
        return;
      }
      if (v.kind() == Kind::Func) {
        at(a);
        std::string s;
        a->pipe->str(s);
        errorf("can't print " + s + " of type " + v.type_name());
      }
      print_value(out_, v);
      return;
    }
    if (esc.size() == 1) {
      escape_value(esc[0], v, out_);
      return;
    }
    scratch_a_.clear();
    escape_value(esc[0], v, scratch_a_);
    for (std::size_t i = 1; i + 1 < esc.size(); ++i) {
      scratch_b_.clear();
      escape_text(esc[i], scratch_a_, scratch_b_);
      scratch_a_.swap(scratch_b_);
    }
    escape_text(esc.back(), scratch_a_, out_);
  }

  // Bindings declared in the condition or in either branch are dropped by resizing to mark. Only
  // with's true branch rebinds dot, to the pipeline's value.
  Flow walk_if_with(const Value& dot, const BranchNode* n) {
    std::size_t mark = vars_.size();
    Value v = eval_pipeline(dot, *n->pipe);
    Flow f = Flow::Normal;
    if (v.truthy()) {
      f = walk(n->type == NodeType::With ? v : dot, n->list.get());
    } else if (n->else_list) {
      f = walk(dot, n->else_list.get());
    }
    vars_.resize(mark);
    return f;
  }

  // mark is the stack size before the pipeline's declarations and mark2 the size after them. With
  // ":=" and two variables, vars_[mark2-2] (the first) gets the index or key and vars_[mark2-1]
  // gets the element; a single variable gets the element. The "=" form overwrites through set_var
  // instead.
  Flow walk_range(const Value& dot, const BranchNode* r) {
    at(r);
    std::size_t mark = vars_.size();
    Value val = eval_pipeline(dot, *r->pipe);
    std::size_t mark2 = vars_.size();
    const PipeArg& pipe = *r->pipe;
    auto one = [&](const Value& index, const Value& elem) {
      if (!pipe.decl.empty()) {
        if (pipe.is_assign) set_var(pipe.decl[0], pipe.decl.size() > 1 ? index : elem);
        else vars_[mark2 - 1].second = elem;
      }
      if (pipe.decl.size() > 1) {
        if (pipe.is_assign) set_var(pipe.decl[1], elem);
        else vars_[mark2 - 2].second = index;
      }
      Flow f = walk(elem, r->list.get());
      // Drops only bindings made inside the body, so the loop variables stay in place for the next
      // pass.
      vars_.resize(mark2);
      return f;
    };
    bool ran = false;
    switch (val.kind()) {
      case Kind::List: {
        const List& l = val.list();
        for (std::size_t i = 0; i < l.size(); ++i) {
          ran = true;
          // The index Value is built only when two variables want it. Only Break is checked, so
          // Continue just ends the current pass.
          if (one(pipe.decl.size() > 1 ? Value(static_cast<std::int64_t>(i)) : Value(), l[i]) == Flow::Break) break;
        }
        break;
      }
      case Kind::Map:
        for (const auto& [k, v] : val.map()) {
          ran = true;
          if (one(pipe.decl.size() > 1 ? Value(k) : Value(), v) == Flow::Break) break;
        }
        break;
      // Both the index and the element are i, running from 0 to n-1. A zero or negative count runs
      // nothing, which triggers the else branch.
      case Kind::Int:
      case Kind::Uint: {
        if (pipe.decl.size() > 1) {
          std::string s;
          print_value(s, val);
          errorf("can't use " + s + " to iterate over more than one variable");
        }
        std::int64_t n = val.kind() == Kind::Int ? val.as_int() : static_cast<std::int64_t>(val.as_uint());
        for (std::int64_t i = 0; i < n; ++i) {
          ran = true;
          Value iv(i);
          if (one(iv, iv) == Flow::Break) break;
        }
        break;
      }
      // Missing and null values iterate zero times and fall through to the else branch.
      case Kind::Missing:
      case Kind::Null: break;
      default: {
        std::string s;
        print_value(s, val);
        at(r);
        errorf("range can't iterate over " + s);
      }
    }
    // The else branch runs only when no pass happened. Its flow is ignored and Normal is returned,
    // so a break or continue never leaves the range.
    if (!ran && r->else_list) walk(dot, r->else_list.get());
    vars_.resize(mark);
    return Flow::Normal;
  }

  // The argument is evaluated in the caller's scope, or is missing if there is none. Then tree_
  // and var_base_ switch so the callee sees only its own "$". They are restored only on a normal
  // return; an error propagates out of execute_tree, which discards this Exec.
  void walk_template(const Value& dot, const TemplateNode* t) {
    at(t);
    const Tree* tree = set_.lookup(t->name);
    if (!tree) errorf("template \"" + t->name + "\" not defined");
    if (depth_ >= set_.opts.max_depth)
      errorf("exceeded maximum template depth (" + std::to_string(set_.opts.max_depth) + ")");
    Value newdot = t->pipe ? eval_pipeline(dot, *t->pipe) : Value::missing();
    const Tree* saved_tree = tree_;
    std::size_t saved_base = var_base_;
    std::size_t mark = vars_.size();
    tree_ = tree;
    var_base_ = mark;
    ++depth_;
    vars_.emplace_back("$", newdot);
    walk(newdot, tree->root.get());
    --depth_;
    vars_.resize(mark);
    var_base_ = saved_base;
    tree_ = saved_tree;
  }

  // Variables.
  const Value& var_value(std::string_view name) {
    // Searching from the top lets an inner binding shadow an outer one of the same name. The
    // returned reference is invalidated if vars_ grows.
    for (std::size_t i = vars_.size(); i > var_base_; --i)
      if (vars_[i - 1].first == name) return vars_[i - 1].second;
    errorf("undefined variable: " + std::string(name));
  }
  // "=" updates the innermost visible binding of the name; an undefined name is an error rather
  // than a new binding.
  void set_var(std::string_view name, const Value& v) {
    for (std::size_t i = vars_.size(); i > var_base_; --i)
      if (vars_[i - 1].first == name) {
        vars_[i - 1].second = v;
        return;
      }
    errorf("undefined variable: " + std::string(name));
  }

  // Each command after the first receives the previous result as its final, piped argument. An
  // empty pipeline yields a default Value. Declarations then push new bindings (":=") or overwrite
  // existing ones ("=").
  Value eval_pipeline(const Value& dot, const PipeArg& pipe) {
    at(&pipe);
    Value v;
    bool have = false;
    for (const auto& cmd : pipe.cmds) {
      Value next = eval_command(dot, cmd, have ? &v : nullptr);
      v = std::move(next);
      have = true;
    }
    // A null result carries no value any more: what is passed on (to a template call, a
    // variable, a parenthesised chain) behaves like a missing value, so its fields are
    // "no value" rather than a nil-pointer error. Only a direct chain .a.b on a null field fails.
    if (v.is_null()) v = Value::missing();
    for (const auto& d : pipe.decl) {
      if (pipe.is_assign) set_var(d, v);
      else vars_.emplace_back(d, v);
    }
    return v;
  }

  // Rejects a non-callable first word that has extra words or a piped value.
  void not_a_function(const Command* cmd, const Value* final) {
    if ((cmd && cmd->args.size() > 1) || final) {
      std::string s;
      cmd->args[0]->str(s);
      errorf("can't give argument to non-function " + s);
    }
  }

  // Fields, chains, identifiers and variables handle arguments themselves. Pipes, dot, nil and
  // constants accept none.
  Value eval_command(const Value& dot, const Command& cmd, const Value* final) {
    const Arg* first = cmd.args[0].get();
    switch (first->type) {
      case ArgType::Field: {
        auto* f = static_cast<const FieldArg*>(first);
        at(first);
        return eval_field_chain(dot, dot, first, f->idents, 0, &cmd, final);
      }
      case ArgType::Chain: return eval_chain(dot, static_cast<const ChainArg*>(first), &cmd, final);
      case ArgType::Identifier:
        return eval_function(dot, static_cast<const IdentifierArg*>(first), &cmd, final);
      case ArgType::Pipe:
        not_a_function(&cmd, final);
        return eval_pipeline(dot, *static_cast<const PipeArg*>(first));
      case ArgType::Variable: return eval_variable(dot, static_cast<const FieldArg*>(first), &cmd, final);
      default: break;
    }
    at(first);
    not_a_function(&cmd, final);
    switch (first->type) {
      case ArgType::Dot: return dot;
      case ArgType::Nil: errorf("nil is not a command");
      default: return static_cast<const ConstArg*>(first)->value;
    }
  }

  // "$x" alone yields its binding. "$x.a.b" walks fields from that value, starting at ident 1
  // because ident 0 is the variable's name.
  Value eval_variable(const Value& dot, const FieldArg* v, const Command* cmd, const Value* final) {
    at(v);
    const Value& value = var_value(v->idents[0]);
    if (v->idents.size() == 1) {
      not_a_function(cmd, final);
      return value;
    }
    // A copy: evaluating arguments may declare variables and move the variable stack.
    Value recv = value;
    return eval_field_chain(dot, recv, v, v->idents, 1, cmd, final);
  }

  // Evaluates the base, such as a parenthesised pipeline, and then applies its fields to the
  // result.
  Value eval_chain(const Value& dot, const ChainArg* c, const Command* cmd, const Value* final) {
    at(c);
    if (c->node->type == ArgType::Nil) {
      std::string s;
      c->str(s);
      errorf("indirection through explicit nil in " + s);
    }
    Value recv = eval_arg(dot, c->node.get());
    at(c);
    return eval_field_chain(dot, recv, c, c->fields, 0, cmd, final);
  }

  // Only the last field receives the command's arguments and the piped value; earlier fields are
  // evaluated with none. For example, ".a.b.c" reads a from recv and b from that, then calls or
  // reads c with the arguments.
  Value eval_field_chain(const Value& dot, const Value& recv, const Arg* node, const std::vector<std::string>& idents,
                         std::size_t from, const Command* cmd, const Value* final) {
    std::size_t n = idents.size();
    if (n - from == 1) return eval_field(dot, idents[from], node, cmd, final, recv);
    Value cur = eval_field(dot, idents[from], node, nullptr, nullptr, recv);
    for (std::size_t i = from + 1; i + 1 < n; ++i) cur = eval_field(dot, idents[i], node, nullptr, nullptr, cur);
    return eval_field(dot, idents[n - 1], node, cmd, final, cur);
  }

  // A missing receiver yields missing, or an error when missing_key_error is set, and a null
  // receiver always errors. A map key cannot take arguments. On an object a method is tried before
  // a field. Any other kind is an error.
  Value eval_field(const Value& dot, const std::string& name, const Arg* node, const Command* cmd, const Value* final,
                   const Value& recv) {
    bool has_args = (cmd && cmd->args.size() > 1) || final;
    switch (recv.kind()) {
      case Kind::Missing:
        if (set_.opts.missing_key_error) errorf("nil data; no entry for key \"" + name + "\"");
        return Value::missing();
      case Kind::Null: errorf("nil pointer evaluating interface {}." + name);
      case Kind::Map: {
        if (has_args) errorf(name + " is not a method but has arguments");
        const Map& m = recv.map();
        auto it = m.find(name);
        if (it == m.end()) {
          if (set_.opts.missing_key_error) errorf("map has no entry for key \"" + name + "\"");
          return Value::missing();
        }
        return it->second;
      }
      case Kind::Object: {
        const Object* o = recv.object();
        if (const Method* m = o->method(name)) return call_method(dot, *o, *m, node, cmd, final);
        Value out;
        if (o->field(name, out)) {
          if (has_args) errorf(name + " has arguments but cannot be invoked as function");
          return out;
        }
        break;
      }
      default: break;
    }
    errorf("can't evaluate field " + name + " in type " + recv.type_name());
  }

  // Evaluates cmd's arguments after the first, plus the piped value, into `args`.
  // Arguments of one call; most calls take a handful, so they stay off the heap.
  using Args = boost::container::small_vector<Value, 6>;

  // Missing values are turned into a default Value before they reach a function.
  void eval_args(const Value& dot, const Command* cmd, const Value* final, Args& args) {
    if (cmd)
      for (std::size_t i = 1; i < cmd->args.size(); ++i) {
        Value v = eval_arg(dot, cmd->args[i].get());
        if (v.is_missing()) v = Value();
        args.push_back(std::move(v));
      }
    if (final) args.push_back(final->is_missing() ? Value() : *final);
  }

  // A negative arity accepts any count. A TemplateError passes through unchanged, while any other
  // std::exception is rethrown with the method name and this node's location.
  Value call_method(const Value& dot, const Object& o, const Method& m, const Arg* node, const Command* cmd,
                    const Value* final) {
    Args args;
    eval_args(dot, cmd, final, args);
    at(node);
    if (m.arity >= 0 && static_cast<int>(args.size()) != m.arity)
      errorf("wrong number of args for " + m.name + ": want " + std::to_string(m.arity) + " got " +
             std::to_string(args.size()));
    try {
      return m.call(o, std::span<const Value>(args.data(), args.size()));
    } catch (const TemplateError&) {
      throw;
    } catch (const std::exception& e) {
      at(node);
      errorf("error calling " + m.name + ": " + e.what());
    }
  }

  // User functions (fn set) get no count check. Builtins are checked against min_args and
  // max_args, where a negative max means unbounded. "and" and "or" evaluate arguments lazily and
  // return the first one whose truthiness equals is_or, otherwise the piped value or the last
  // argument.
  Value eval_function(const Value& dot, const IdentifierArg* id, const Command* cmd, const Value* final) {
    at(id);
    if (id->fn) {
      Args args;
      eval_args(dot, cmd, final, args);
      try {
        return (*id->fn)(std::span<const Value>(args.data(), args.size()));
      } catch (const TemplateError&) {
        throw;
      } catch (const std::exception& e) {
        if (cmd) at(cmd);
        else at(id);
        errorf("error calling " + id->name + ": " + e.what());
      }
    }
    const BuiltinInfo& info = builtin_info(id->builtin);
    // Counts the words after the name plus a piped value. For example, {{.x | printf "%d"}} gives
    // 1+1=2.
    int nargs = (cmd ? static_cast<int>(cmd->args.size()) - 1 : 0) + (final ? 1 : 0);
    if (nargs < info.min_args || (info.max_args >= 0 && nargs > info.max_args)) {
      if (info.min_args == info.max_args)
        errorf("wrong number of args for " + id->name + ": want " + std::to_string(info.min_args) + " got " +
               std::to_string(nargs));
      errorf("wrong number of args for " + id->name + ": want at least " + std::to_string(info.min_args) + " got " +
             std::to_string(nargs));
    }
    if (id->builtin == Builtin::And || id->builtin == Builtin::Or) {
      bool is_or = id->builtin == Builtin::Or;
      Value v;
      if (cmd)
        for (std::size_t i = 1; i < cmd->args.size(); ++i) {
          v = eval_arg(dot, cmd->args[i].get());
          if (v.truthy() == is_or) return v;
        }
      if (final) v = *final;
      return v;
    }
    Args args;
    eval_args(dot, cmd, final, args);
    try {
      return call_builtin(id->builtin, std::span<const Value>(args.data(), args.size()));
    } catch (const TemplateError&) {
      throw;
    } catch (const std::exception& e) {
      if (cmd) at(cmd);
      else at(id);
      errorf("error calling " + id->name + ": " + e.what());
    }
  }

  // Evaluates a word that takes no arguments of its own. An identifier here becomes a call with no
  // arguments.
  Value eval_arg(const Value& dot, const Arg* a) {
    at(a);
    switch (a->type) {
      case ArgType::Dot: return dot;
      case ArgType::Nil: return Value();
      case ArgType::Field: {
        auto* f = static_cast<const FieldArg*>(a);
        return eval_field_chain(dot, dot, a, f->idents, 0, nullptr, nullptr);
      }
      case ArgType::Variable: return eval_variable(dot, static_cast<const FieldArg*>(a), nullptr, nullptr);
      case ArgType::Pipe: return eval_pipeline(dot, *static_cast<const PipeArg*>(a));
      case ArgType::Identifier: return eval_function(dot, static_cast<const IdentifierArg*>(a), nullptr, nullptr);
      case ArgType::Chain: return eval_chain(dot, static_cast<const ChainArg*>(a), nullptr, nullptr);
      default: return static_cast<const ConstArg*>(a)->value;
    }
  }
};

}  // namespace

// Builds a fresh Exec for each call, so no variables or depth carry over between executions.
void execute_tree(const SetImpl& set, const Tree& tree, std::string& out, const Value& data) {
  Exec e(set, out);
  // Nil data behaves like an absent value, so fields of it print as missing.
  e.run(tree, data.is_null() ? Value::missing() : data);
}

}  // namespace tavro::tmpl
