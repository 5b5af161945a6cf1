#pragma once
// The parse tree of one template. Trees are built once by the parser, rewritten once by the
// HTML escaper, and then only read by the executor (from any number of threads).
#include <memory>
#include <string>
#include <vector>

#include "tavro/tmpl/value.h"

namespace tavro::tmpl {

// Escaping functions the HTML escaper appends to printing actions.
enum class Esc : std::uint8_t {
  HTML,
  RCDATA,
  Attr,
  NoSpace,
  URLFilter,
  URLNormalizer,
  URLEscaper,
  CSSEscaper,
  CSSValueFilter,
  JSVal,
  JSStr,
  JSRegexp,
  HTMLNameFilter,
  Srcset,
  Comment,
  BuiltinHTML,      // the html builtin written by the author, merged into the chain
  BuiltinURLQuery,  // likewise urlquery
};

// Functions known to the engine itself.
enum class Builtin : std::uint8_t {
  None,
  And, Or, Not, Len, Index, Slice, Call, Print, Printf, Println, Html, Js, Urlquery,
  Eq, Ne, Lt, Le, Gt, Ge,
  EvalArgs,  // stringifies its arguments (used when a predefined escaper is rewritten)
};

enum class ArgType : std::uint8_t { Identifier, Dot, Nil, Field, Variable, Chain, Bool, Number, String, Pipe };

struct Arg {
  ArgType type;
  int pos = 0;
  explicit Arg(ArgType t, int p) : type(t), pos(p) {}
  virtual ~Arg() = default;
  virtual std::unique_ptr<Arg> clone() const = 0;
  virtual void str(std::string& out) const = 0;
};

struct IdentifierArg : Arg {
  std::string name;
  Builtin builtin = Builtin::None;
  const Function* fn = nullptr;  // a set function (takes precedence over a builtin)
  IdentifierArg(int p, std::string n) : Arg(ArgType::Identifier, p), name(std::move(n)) {}
  std::unique_ptr<Arg> clone() const override { return std::make_unique<IdentifierArg>(*this); }
  void str(std::string& out) const override { out += name; }
};

// Dot, nil, and literal constants (their value is computed by the parser).
struct ConstArg : Arg {
  Value value;
  std::string text;  // source text, for error messages
  ConstArg(ArgType t, int p, Value v, std::string s) : Arg(t, p), value(std::move(v)), text(std::move(s)) {}
  std::unique_ptr<Arg> clone() const override { return std::make_unique<ConstArg>(*this); }
  void str(std::string& out) const override { out += text; }
};

// .A.B (Field) or $x.A.B (Variable, first ident is the variable name).
struct FieldArg : Arg {
  std::vector<std::string> idents;
  FieldArg(ArgType t, int p, std::vector<std::string> ids) : Arg(t, p), idents(std::move(ids)) {}
  std::unique_ptr<Arg> clone() const override { return std::make_unique<FieldArg>(*this); }
  void str(std::string& out) const override {
    for (std::size_t i = 0; i < idents.size(); ++i) {
      if (type == ArgType::Field || i > 0) out += '.';
      out += idents[i];
    }
  }
};

struct Command {
  int pos = 0;
  std::vector<std::unique_ptr<Arg>> args;
  Command clone() const {
    Command c;
    c.pos = pos;
    for (const auto& a : args) c.args.push_back(a->clone());
    return c;
  }
  void str(std::string& out) const;
};

struct PipeArg : Arg {
  int line = 0;
  bool is_assign = false;
  std::vector<std::string> decl;  // variable names, "$x"
  std::vector<Command> cmds;
  PipeArg(int p, int l) : Arg(ArgType::Pipe, p), line(l) {}
  std::unique_ptr<Arg> clone() const override { return clone_pipe(); }
  std::unique_ptr<PipeArg> clone_pipe() const {
    auto p = std::make_unique<PipeArg>(pos, line);
    p->is_assign = is_assign;
    p->decl = decl;
    for (const auto& c : cmds) p->cmds.push_back(c.clone());
    return p;
  }
  void str(std::string& out) const override;
};

// (pipeline).A.B
struct ChainArg : Arg {
  std::unique_ptr<Arg> node;
  std::vector<std::string> fields;
  ChainArg(int p, std::unique_ptr<Arg> n) : Arg(ArgType::Chain, p), node(std::move(n)) {}
  std::unique_ptr<Arg> clone() const override {
    auto c = std::make_unique<ChainArg>(pos, node->clone());
    c->fields = fields;
    return c;
  }
  void str(std::string& out) const override {
    if (node->type == ArgType::Pipe) {
      out += '(';
      node->str(out);
      out += ')';
    } else {
      node->str(out);
    }
    for (const auto& f : fields) {
      out += '.';
      out += f;
    }
  }
};

enum class NodeType : std::uint8_t { List, Text, Action, If, Range, With, Template, Break, Continue, Else, End };

struct Node {
  NodeType type;
  int pos = 0;
  int line = 0;
  Node(NodeType t, int p, int l) : type(t), pos(p), line(l) {}
  virtual ~Node() = default;
  virtual std::unique_ptr<Node> clone() const = 0;
  virtual void str(std::string& out) const = 0;
};

struct ListNode : Node {
  std::vector<std::unique_ptr<Node>> nodes;
  ListNode(int p) : Node(NodeType::List, p, 0) {}
  std::unique_ptr<Node> clone() const override { return clone_list(); }
  std::unique_ptr<ListNode> clone_list() const {
    auto l = std::make_unique<ListNode>(pos);
    for (const auto& n : nodes) l->nodes.push_back(n->clone());
    return l;
  }
  void str(std::string& out) const override {
    for (const auto& n : nodes) n->str(out);
  }
};

struct TextNode : Node {
  std::string text;
  TextNode(int p, std::string t) : Node(NodeType::Text, p, 0), text(std::move(t)) {}
  std::unique_ptr<Node> clone() const override { return std::make_unique<TextNode>(*this); }
  void str(std::string& out) const override { out += text; }
};

struct ActionNode : Node {
  std::unique_ptr<PipeArg> pipe;
  std::vector<Esc> escapers;  // applied in order to the pipeline's value
  ActionNode(int p, int l, std::unique_ptr<PipeArg> pp) : Node(NodeType::Action, p, l), pipe(std::move(pp)) {}
  std::unique_ptr<Node> clone() const override {
    auto a = std::make_unique<ActionNode>(pos, line, pipe->clone_pipe());
    a->escapers = escapers;
    return a;
  }
  void str(std::string& out) const override {
    out += "{{";
    pipe->str(out);
    out += "}}";
  }
};

// if / range / with
struct BranchNode : Node {
  std::unique_ptr<PipeArg> pipe;
  std::unique_ptr<ListNode> list, else_list;
  BranchNode(NodeType t, int p, int l) : Node(t, p, l) {}
  std::unique_ptr<Node> clone() const override {
    auto b = std::make_unique<BranchNode>(type, pos, line);
    b->pipe = pipe->clone_pipe();
    b->list = list->clone_list();
    if (else_list) b->else_list = else_list->clone_list();
    return b;
  }
  void str(std::string& out) const override;
};

struct TemplateNode : Node {
  std::string name;
  std::unique_ptr<PipeArg> pipe;  // may be null
  TemplateNode(int p, int l, std::string n, std::unique_ptr<PipeArg> pp)
      : Node(NodeType::Template, p, l), name(std::move(n)), pipe(std::move(pp)) {}
  std::unique_ptr<Node> clone() const override {
    return std::make_unique<TemplateNode>(pos, line, name, pipe ? pipe->clone_pipe() : nullptr);
  }
  void str(std::string& out) const override;
};

// break, continue, and the else/end markers the parser uses internally.
struct SimpleNode : Node {
  SimpleNode(NodeType t, int p, int l) : Node(t, p, l) {}
  std::unique_ptr<Node> clone() const override { return std::make_unique<SimpleNode>(*this); }
  void str(std::string& out) const override {
    switch (type) {
      case NodeType::Break: out += "{{break}}"; break;
      case NodeType::Continue: out += "{{continue}}"; break;
      case NodeType::Else: out += "{{else}}"; break;
      default: out += "{{end}}"; break;
    }
  }
};

// One parsed template: its root list plus the source it came from (for error positions).
struct Tree {
  std::string name;
  std::string parse_name;                  // name of the template whose text holds this tree
  std::shared_ptr<const std::string> text;  // that source text
  std::unique_ptr<ListNode> root;
};

// True when the tree prints nothing but white space (so a redefinition keeps the old body).
bool is_empty_tree(const Node* n);

}  // namespace tavro::tmpl
