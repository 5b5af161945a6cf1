/*
 * Builds named parse trees from the lexer's tokens with a recursive-descent Parser. run walks the
 * top level: each {{define}} becomes its own Tree, every {{block}} met inside actions also defines
 * one, and the remaining nodes form the tree named after the input. Actions become pipelines of
 * commands made of operands, and control structures recurse through item_list until an else or end
 * marker node comes back. The Parser tracks variables in scope, range nesting and recursion depth,
 * and throws TemplateError at the first problem. The str printers, the emptiness test and literal
 * unquoting live here too.
 */
#include "tavro/tmpl/parser.h"

#include <cerrno>
#include <cmath>
#include <algorithm>
#include <cstdlib>

#include "tavro/tmpl/lexer.h"
#include "tavro/tmpl/utf8.h"

namespace tavro::tmpl {

// Nested pipelines are wrapped in parentheses so the printed command keeps its grouping.
void Command::str(std::string& out) const {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    if (args[i]->type == ArgType::Pipe) {
      out += '(';
      args[i]->str(out);
      out += ')';
    } else {
      args[i]->str(out);
    }
  }
}

// decl holds names with their "$", so {"$k","$v"} declared with := prints as "$k, $v := ...".
void PipeArg::str(std::string& out) const {
  if (!decl.empty()) {
    for (std::size_t i = 0; i < decl.size(); ++i) {
      if (i > 0) out += ", ";
      out += decl[i];
    }
    out += is_assign ? " = " : " := ";
  }
  for (std::size_t i = 0; i < cmds.size(); ++i) {
    if (i > 0) out += " | ";
    cmds[i].str(out);
  }
}

// An else-if chain is stored as an else list holding a nested BranchNode. It therefore prints as
// {{else}}{{if ...}}...{{end}}{{end}}.
void BranchNode::str(std::string& out) const {
  const char* kw = type == NodeType::If ? "if" : type == NodeType::Range ? "range" : "with";
  out += "{{";
  out += kw;
  out += ' ';
  pipe->str(out);
  out += "}}";
  list->str(out);
  if (else_list) {
    out += "{{else}}";
    else_list->str(out);
  }
  out += "{{end}}";
}

void TemplateNode::str(std::string& out) const {
  out += "{{template \"";
  out += name;
  out += '"';
  if (pipe) {
    out += ' ';
    pipe->str(out);
  }
  out += "}}";
}

// Null counts as empty. A list is empty when every child is, and text is empty when it is only
// whitespace. Any action or control node makes the tree non-empty, so a define whose body is "\n
// \n" is empty.
bool is_empty_tree(const Node* n) {
  if (!n) return true;
  switch (n->type) {
    case NodeType::List:
      for (const auto& c : static_cast<const ListNode*>(n)->nodes)
        if (!is_empty_tree(c.get())) return false;
      return true;
    case NodeType::Text: {
      const auto& t = static_cast<const TextNode*>(n)->text;
      return t.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
    }
    default: return false;
  }
}

namespace {

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one escape sequence after the backslash at s[i]; advances i.
bool unescape(std::string_view s, std::size_t& i, char quote, std::string& out) {
  if (i >= s.size()) return false;
  char c = s[i++];
  switch (c) {
    case 'a': out += '\a'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'v': out += '\v'; return true;
    case '\\': out += '\\'; return true;
    // A quote escape is valid only for the literal's own quote character, so \' inside a
    // double-quoted string fails.
    case '\'':
    case '"':
      if (c != quote) return false;
      out += c;
      return true;
    case 'x':
    case 'u':
    case 'U': {
      int n = c == 'x' ? 2 : c == 'u' ? 4 : 8;
      if (i + n > s.size()) return false;
      std::uint32_t v = 0;
      for (int k = 0; k < n; ++k) {
        int h = hexval(s[i + k]);
        if (h < 0) return false;
        v = v * 16 + h;
      }
      i += n;
      if (c == 'x') {
        out += static_cast<char>(v);
      } else {
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
        utf8::encode(out, v);
      }
      return true;
    }
    default:
      // Octal escapes need exactly three digits: \377 gives the byte 255, while \400 (256) is
      // rejected.
      if (c >= '0' && c <= '7') {
        if (i + 2 > s.size()) return false;
        int v = c - '0';
        for (int k = 0; k < 2; ++k) {
          char d = s[i + k];
          if (d < '0' || d > '7') return false;
          v = v * 8 + (d - '0');
        }
        if (v > 255) return false;
        i += 2;
        out += static_cast<char>(v);
        return true;
      }
      return false;
  }
}

}  // namespace

// The literal must be at least two bytes and open and close with the same quote. Raw literals copy
// their body minus carriage returns. Quoted ones decode escapes and reject an unescaped quote or
// newline. On failure out may hold partial text.
bool unquote(std::string_view lit, std::string& out) {
  out.clear();
  if (lit.size() < 2) return false;
  char q = lit.front();
  if (lit.back() != q) return false;
  std::string_view body = lit.substr(1, lit.size() - 2);
  if (q == '`') {
    for (char c : body)
      if (c != '\r') out += c;
    return true;
  }
  if (q != '"' && q != '\'') return false;
  for (std::size_t i = 0; i < body.size();) {
    char c = body[i];
    if (c == '\\') {
      ++i;
      if (!unescape(body, i, q, out)) return false;
    } else {
      if (c == q || c == '\n') return false;
      out += c;
      ++i;
    }
  }
  return true;
}

namespace {

// Nesting of actions and parentheses; deeper input is rejected rather than risking the stack.
constexpr int kMaxParseDepth = 100;

class Parser {
 public:
  Parser(std::string_view name, std::shared_ptr<const std::string> text, std::vector<Token> toks,
         const FuncResolver& resolve)
      : parse_name_(name), text_(std::move(text)), toks_(std::move(toks)), resolve_(resolve) {}

  // At top level a left delimiter is read ahead to see whether it opens a define. If not, i_ is
  // restored so text_or_action re-reads the delimiter. A stray else or end here is an error.
  std::map<std::string, std::unique_ptr<Tree>, std::less<>> run() {
    auto top = new_tree(parse_name_);
    // The root variable "$" is always in scope.
    vars_ = {"$"};
    top->root = std::make_unique<ListNode>(peek().pos);
    while (peek().type != Tok::Eof) {
      if (peek().type == Tok::LeftDelim) {
        std::size_t save = i_;
        next();
        if (next_non_space().type == Tok::Define) {
          parse_definition();
          continue;
        }
        i_ = save;
      }
      auto n = text_or_action();
      if (n->type == NodeType::End || n->type == NodeType::Else) {
        std::string s;
        n->str(s);
        errorf("unexpected " + s);
      }
      top->root->nodes.push_back(std::move(n));
    }
    // The top tree is added last, so it merges with same-named defines under the rules in add.
    add(std::move(top));
    return std::move(trees_);
  }

 private:
  std::string parse_name_;
  std::shared_ptr<const std::string> text_;
  std::vector<Token> toks_;
  // Held by reference; parse_templates keeps the caller's resolver alive for the whole parse.
  const FuncResolver& resolve_;
  std::size_t i_ = 0;
  int line_ = 1;
  // Variables visible at the current point. control truncates the list at its end to close the
  // scope, and define and block bodies swap in a fresh one.
  std::vector<std::string> vars_;
  // Nonzero only while inside a range body; break and continue are rejected when it is zero.
  int range_depth_ = 0;
  // Current nesting of actions and parentheses, checked against kMaxParseDepth.
  int depth_ = 0;
  std::map<std::string, std::unique_ptr<Tree>, std::less<>> trees_;

  std::unique_ptr<Tree> new_tree(std::string name) {
    auto t = std::make_unique<Tree>();
    t->name = std::move(name);
    t->parse_name = parse_name_;
    t->text = text_;
    return t;
  }

  [[noreturn]] void errorf(const std::string& msg) {
    throw TemplateError("template: " + parse_name_ + ":" + std::to_string(line_) + ": " + msg);
  }
  // Clamped to the last token, which is Eof or Error, so reading past the end keeps returning that
  // token.
  const Token& peek() const { return toks_[std::min(i_, toks_.size() - 1)]; }
  const Token& next() {
    const Token& t = peek();
    // line_ follows the most recently consumed token, and errorf reports that line.
    line_ = t.line;
    ++i_;
    return t;
  }
  void backup() { --i_; }
  const Token& next_non_space() {
    while (peek().type == Tok::Space) next();
    return next();
  }
  const Token& peek_non_space() {
    while (peek().type == Tok::Space) next();
    return peek();
  }
  [[noreturn]] void unexpected(const Token& t, std::string_view context) {
    line_ = t.line;
    // A lexer Error token is reported with its own message rather than as "unexpected".
    if (t.type == Tok::Error) errorf(std::string(t.val));
    errorf("unexpected " + describe(t) + " in " + std::string(context));
  }
  const Token& expect(Tok type, std::string_view context) {
    const Token& t = next_non_space();
    if (t.type != type) unexpected(t, context);
    return t;
  }

  // A new name, or one whose stored tree is empty, takes the new tree. An empty new tree never
  // replaces a stored body and is dropped. Two non-empty bodies conflict. For example, {{define
  // "a"}} {{end}} followed by {{define "a"}}x{{end}} keeps "x".
  void add(std::unique_ptr<Tree> t) {
    auto it = trees_.find(t->name);
    if (it == trees_.end() || is_empty_tree(it->second->root.get())) {
      trees_[t->name] = std::move(t);
      return;
    }
    if (!is_empty_tree(t->root.get())) errorf("template: multiple definition of template \"" + t->name + "\"");
  }

  std::string template_name(const Token& t, std::string_view context) {
    if (t.type == Tok::String || t.type == Tok::RawString) {
      std::string s;
      if (!unquote(t.val, s)) {
        line_ = t.line;
        errorf("invalid syntax");
      }
      return s;
    }
    unexpected(t, context);
  }

  // Reached only from run at top level, where range_depth_ is already 0. The body gets a scope
  // holding just "$" and must end with {{end}}, not {{else}}.
  void parse_definition() {
    const char* context = "define clause";
    const Token& nt = next_non_space();
    if (nt.type != Tok::String && nt.type != Tok::RawString) unexpected(nt, context);
    auto tree = new_tree(template_name(nt, context));
    expect(Tok::RightDelim, context);
    auto saved_vars = std::move(vars_);
    vars_ = {"$"};
    auto [list, end] = item_list();
    vars_ = std::move(saved_vars);
    if (end->type != NodeType::End) {
      std::string s;
      end->str(s);
      errorf("unexpected " + s + " in " + context);
    }
    tree->root = std::move(list);
    add(std::move(tree));
  }

  // Collects nodes until text_or_action returns an else or end marker. The marker is handed back
  // so the caller decides whether it is allowed. Reaching Eof first is an error.
  std::pair<std::unique_ptr<ListNode>, std::unique_ptr<Node>> item_list() {
    auto list = std::make_unique<ListNode>(peek_non_space().pos);
    while (peek_non_space().type != Tok::Eof) {
      auto n = text_or_action();
      if (n->type == NodeType::End || n->type == NodeType::Else) return {std::move(list), std::move(n)};
      list->nodes.push_back(std::move(n));
    }
    errorf("unexpected EOF");
  }

  std::unique_ptr<Node> text_or_action() {
    const Token& t = next_non_space();
    switch (t.type) {
      case Tok::Text: return std::make_unique<TextNode>(t.pos, std::string(t.val));
      case Tok::LeftDelim: {
        // Each action being parsed counts toward the limit. Nested control bodies recurse through
        // here, so deep if/range nesting is caught.
        if (++depth_ > kMaxParseDepth) errorf("max template nesting depth exceeded");
        auto n = action();
        --depth_;
        return n;
      }
      default: unexpected(t, "input");
    }
  }

  std::unique_ptr<Node> action() {
    const Token& t = next_non_space();
    switch (t.type) {
      case Tok::Block: return block_control();
      case Tok::Break:
      case Tok::Continue: {
        bool brk = t.type == Tok::Break;
        int pos = t.pos, line = t.line;
        const Token& n = next_non_space();
        if (n.type != Tok::RightDelim) unexpected(n, brk ? "{{break}}" : "{{continue}}");
        if (range_depth_ == 0) errorf(brk ? "{{break}} outside {{range}}" : "{{continue}} outside {{range}}");
        return std::make_unique<SimpleNode>(brk ? NodeType::Break : NodeType::Continue, pos, line);
      }
      case Tok::Else: {
        int pos = t.pos, line = t.line;
        const Token& p = peek_non_space();
        // For "else if" and "else with" the keyword is left unconsumed so control can parse the
        // chained branch. A plain else must be followed by the right delimiter.
        if (p.type == Tok::If || p.type == Tok::With) return std::make_unique<SimpleNode>(NodeType::Else, pos, line);
        expect(Tok::RightDelim, "else");
        return std::make_unique<SimpleNode>(NodeType::Else, pos, line);
      }
      case Tok::End: {
        int pos = t.pos, line = t.line;
        expect(Tok::RightDelim, "end");
        return std::make_unique<SimpleNode>(NodeType::End, pos, line);
      }
      case Tok::If: return control(NodeType::If, "if");
      case Tok::Range: return control(NodeType::Range, "range");
      case Tok::With: return control(NodeType::With, "with");
      case Tok::Template: return template_control();
      default: break;
    }
    // Anything else is a printing action; backup puts its first token back for the pipeline.
    backup();
    const Token& p = peek();
    int pos = p.pos, line = p.line;
    return std::make_unique<ActionNode>(pos, line, pipeline("command", Tok::RightDelim));
  }

  std::unique_ptr<Node> control(NodeType type, const char* context) {
    // mark makes variables declared in the pipeline or either branch go out of scope at the end.
    // For example, in {{if $x := .A}}..{{else}}..{{end}}, $x is usable in both branches but not
    // afterwards.
    std::size_t mark = vars_.size();
    auto node = std::make_unique<BranchNode>(type, 0, 0);
    node->pipe = pipeline(context, Tok::RightDelim);
    node->pos = node->pipe->pos;
    node->line = node->pipe->line;
    // Only the main body counts as inside the range, so break in a range's else list is rejected.
    if (type == NodeType::Range) ++range_depth_;
    auto [list, next_node] = item_list();
    if (type == NodeType::Range) --range_depth_;
    node->list = std::move(list);
    if (next_node->type == NodeType::Else) {
      // Range has no chained form. After {{range}}..{{else if}} the If token is still pending, and
      // item_list rejects it as unexpected input.
      Tok want = type == NodeType::If ? Tok::If : type == NodeType::With ? Tok::With : Tok::Eof;
      if (want != Tok::Eof && peek_non_space().type == want) {
        next();
        node->else_list = std::make_unique<ListNode>(next_node->pos);
        // The recursive control call parses the chained pipeline and consumes the single {{end}}
        // shared by the whole chain. The else list therefore holds just that one node.
        node->else_list->nodes.push_back(control(type, context));
      } else {
        auto [elist, end] = item_list();
        if (end->type != NodeType::End) {
          std::string s;
          end->str(s);
          errorf("expected end; found " + s);
        }
        node->else_list = std::move(elist);
      }
    }
    vars_.resize(mark);
    return node;
  }

  // The name must be a string literal. An optional pipeline supplies the data; without one, pipe
  // stays null.
  std::unique_ptr<Node> template_control() {
    const char* context = "template clause";
    const Token& t = next_non_space();
    int pos = t.pos, line = t.line;
    std::string name = template_name(t, context);
    std::unique_ptr<PipeArg> pipe;
    if (next_non_space().type != Tok::RightDelim) {
      backup();
      pipe = pipeline(context, Tok::RightDelim);
    }
    return std::make_unique<TemplateNode>(pos, line, std::move(name), std::move(pipe));
  }

  // A block both defines a tree under its literal name and invokes it in place through the
  // returned TemplateNode. Its pipeline is required. The body is parsed with only "$" in scope and
  // range depth 0, so outer variables and break do not reach inside. Both are restored afterwards.
  std::unique_ptr<Node> block_control() {
    const char* context = "block clause";
    const Token& t = next_non_space();
    int pos = t.pos, line = t.line;
    std::string name = template_name(t, context);
    auto pipe = pipeline(context, Tok::RightDelim);
    auto tree = new_tree(name);
    auto saved_vars = std::move(vars_);
    int saved_range = range_depth_;
    vars_ = {"$"};
    range_depth_ = 0;
    auto [list, end] = item_list();
    vars_ = std::move(saved_vars);
    range_depth_ = saved_range;
    if (end->type != NodeType::End) {
      std::string s;
      end->str(s);
      errorf("unexpected " + s + " in " + context);
    }
    tree->root = std::move(list);
    add(std::move(tree));
    return std::make_unique<TemplateNode>(pos, line, std::move(name), std::move(pipe));
  }

  std::unique_ptr<PipeArg> pipeline(std::string_view context, Tok end) {
    const Token& first = peek_non_space();
    auto pipe = std::make_unique<PipeArg>(first.pos, first.line);
  decls:
    // A leading variable is a declaration only when followed by := or =, or by a comma in a range.
    // Otherwise the cursor is rewound so the variable is parsed as an operand.
    if (peek_non_space().type == Tok::Variable) {
      std::size_t var_index = i_;
      const Token& v = next();
      const Token& after = peek();
      Tok after_type = after.type;
      const Token& n = peek_non_space();
      if (n.type == Tok::Assign || n.type == Tok::Declare) {
        pipe->is_assign = n.type == Tok::Assign;
        next_non_space();
        std::string name(v.val);
        // With = the variable must already exist. With := the name enters vars_ before the
        // commands are parsed, so the pipeline's own operands can already refer to it.
        if (pipe->is_assign && !has_var(name)) {
          line_ = v.line;
          errorf("undefined variable \"" + name + "\"");
        }
        pipe->decl.push_back(name);
        vars_.push_back(name);
      } else if (n.type == Tok::Char && n.val == ",") {
        next_non_space();
        pipe->decl.emplace_back(v.val);
        vars_.emplace_back(v.val);
        // Only range takes two names, as in "$k, $v :=". After the comma, goto decls reads the
        // second name. A comma after a second name, or in any other context, reaches the "too many
        // declarations" error.
        if (context == "range" && pipe->decl.size() < 2) {
          Tok pt = peek_non_space().type;
          if (pt == Tok::Variable || pt == Tok::RightDelim || pt == Tok::RightParen) goto decls;
          errorf("range can only initialize variables");
        }
        errorf("too many declarations in " + std::string(context));
      } else {
        (void)after_type;
        i_ = var_index;
      }
    }
    while (true) {
      const Token& t = next_non_space();
      if (t.type == end) {
        check_pipeline(*pipe, context);
        return pipe;
      }
      switch (t.type) {
        case Tok::Bool:
        case Tok::CharConstant:
        case Tok::Complex:
        case Tok::Dot:
        case Tok::Field:
        case Tok::Identifier:
        case Tok::Number:
        case Tok::Nil:
        case Tok::RawString:
        case Tok::String:
        case Tok::Variable:
        case Tok::LeftParen:
          backup();
          pipe->cmds.push_back(command());
          break;
        default: unexpected(t, context);
      }
    }
  }

  // A pipeline needs at least one command. A stage after the first receives the previous value, so
  // it cannot start with a constant, nil or dot. For example, ". | 1" fails at stage 2.
  void check_pipeline(const PipeArg& pipe, std::string_view context) {
    if (pipe.cmds.empty()) errorf("missing value for " + std::string(context));
    for (std::size_t i = 1; i < pipe.cmds.size(); ++i) {
      switch (pipe.cmds[i].args[0]->type) {
        case ArgType::Bool:
        case ArgType::Dot:
        case ArgType::Nil:
        case ArgType::Number:
        case ArgType::String:
          errorf("non executable command in pipeline stage " + std::to_string(i + 1));
        default: break;
      }
    }
  }

  // Reads operands separated by spaces until a pipe, which is consumed and ends this command, or a
  // right delimiter or paren, which is left for the caller. Any other token after an operand is an
  // error, as is a command with no operands.
  Command command() {
    Command cmd;
    cmd.pos = peek_non_space().pos;
    while (true) {
      peek_non_space();
      if (auto op = operand()) cmd.args.push_back(std::move(op));
      const Token& t = next();
      if (t.type == Tok::Space) continue;
      if (t.type == Tok::RightDelim || t.type == Tok::RightParen) {
        backup();
      } else if (t.type != Tok::Pipe) {
        unexpected(t, "operand");
      }
      break;
    }
    if (cmd.args.empty()) errorf("empty command");
    return cmd;
  }

  // Field tokens directly after a term, with no space between, extend it. .A.B stays one Field,
  // and $x.A becomes Variable idents {"$x","A"}. An identifier or parenthesized pipeline becomes a
  // ChainArg, while constants and dot cannot take fields.
  std::unique_ptr<Arg> operand() {
    auto node = term();
    if (!node) return nullptr;
    if (peek().type == Tok::Field) {
      std::vector<std::string> fields;
      int pos = peek().pos;
      while (peek().type == Tok::Field) fields.emplace_back(next().val.substr(1));
      switch (node->type) {
        case ArgType::Field:
        case ArgType::Variable: {
          auto* f = static_cast<FieldArg*>(node.get());
          for (auto& s : fields) f->idents.push_back(std::move(s));
          return node;
        }
        case ArgType::Bool:
        case ArgType::String:
        case ArgType::Number:
        case ArgType::Nil:
        case ArgType::Dot: {
          std::string s;
          node->str(s);
          errorf("unexpected . after term \"" + s + "\"");
        }
        default: {
          auto chain = std::make_unique<ChainArg>(pos, std::move(node));
          chain->fields = std::move(fields);
          return chain;
        }
      }
    }
    return node;
  }

  bool has_var(std::string_view name) const {
    for (const auto& v : vars_)
      if (v == name) return true;
    return false;
  }

  std::unique_ptr<Arg> term() {
    const Token& t = next_non_space();
    switch (t.type) {
      case Tok::Identifier: {
        auto id = std::make_unique<IdentifierArg>(t.pos, std::string(t.val));
        // Functions are resolved when parsed, so an unknown name fails here rather than later.
        if (!resolve_(*id)) errorf("function \"" + id->name + "\" not defined");
        return id;
      }
      case Tok::Dot: return std::make_unique<ConstArg>(ArgType::Dot, t.pos, Value(), ".");
      case Tok::Nil: return std::make_unique<ConstArg>(ArgType::Nil, t.pos, Value(), "nil");
      case Tok::Variable: {
        std::string name(t.val);
        if (!has_var(name)) errorf("undefined variable \"" + name + "\"");
        return std::make_unique<FieldArg>(ArgType::Variable, t.pos, std::vector<std::string>{name});
      }
      case Tok::Field:
        return std::make_unique<FieldArg>(ArgType::Field, t.pos, std::vector<std::string>{std::string(t.val.substr(1))});
      case Tok::Bool:
        return std::make_unique<ConstArg>(ArgType::Bool, t.pos, Value(t.val == "true"), std::string(t.val));
      case Tok::CharConstant:
      case Tok::Complex:
      case Tok::Number: return number(t);
      case Tok::LeftParen: {
        // Parentheses share the depth limit used for actions.
        if (++depth_ > kMaxParseDepth) errorf("max expression depth exceeded");
        auto p = pipeline("parenthesized pipeline", Tok::RightParen);
        --depth_;
        return p;
      }
      case Tok::String:
      case Tok::RawString: {
        std::string s;
        if (!unquote(t.val, s)) errorf("invalid syntax");
        return std::make_unique<ConstArg>(ArgType::String, t.pos, Value(std::move(s)), std::string(t.val));
      }
      // Any other token ends the term. backup returns it so command can see the delimiter or pipe.
      default: backup(); return nullptr;
    }
  }

  std::unique_ptr<Arg> number(const Token& t) {
    std::string text(t.val);
    if (t.type == Tok::Complex || (!text.empty() && text.back() == 'i'))
      errorf("complex constants are not supported: \"" + text + "\"");
    // A character constant's value is its code point. The unquoted bytes must form exactly one
    // UTF-8 sequence, or be a single byte from a \x escape, so '\xff' gives 255.
    if (t.type == Tok::CharConstant) {
      std::string s;
      if (!unquote(t.val, s)) errorf("malformed character constant: " + text);
      int w;
      char32_t r = utf8::decode(s, 0, w);
      if (s.empty() || static_cast<std::size_t>(w) != s.size()) {
        // \x escapes produce single bytes
        if (s.size() == 1) r = static_cast<unsigned char>(s[0]);
        else errorf("malformed character constant: " + text);
      }
      return std::make_unique<ConstArg>(ArgType::Number, t.pos, Value(static_cast<std::int64_t>(r)), text);
    }
    // Underscores are removed before conversion, so 1_000 is 1000.
    std::string clean;
    for (char c : text)
      if (c != '_') clean += c;
    bool neg = !clean.empty() && clean[0] == '-';
    std::string body = (neg || (!clean.empty() && clean[0] == '+')) ? clean.substr(1) : clean;
    // Hex literals are floats only with a p exponent, because 'e' is a hex digit; decimal ones are
    // floats with '.', 'e' or 'E'.
    bool hex = body.size() > 1 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
    bool is_float = hex ? body.find_first_of("pP") != std::string::npos : body.find_first_of(".eE") != std::string::npos;
    if (!is_float) {
      int base = 10;
      std::string digits = body;
      // A leading 0 chooses the base: 0x, 0o and 0b are explicit, and a bare leading zero means
      // octal (017 is 15). A lone "0" stays decimal because of the size check.
      if (body.size() > 1 && body[0] == '0') {
        char p = body[1];
        if (p == 'x' || p == 'X') base = 16, digits = body.substr(2);
        else if (p == 'o' || p == 'O') base = 8, digits = body.substr(2);
        else if (p == 'b' || p == 'B') base = 2, digits = body.substr(2);
        else base = 8, digits = body.substr(1);
      }
      // A prefix with no digits, such as "0x", is rejected.
      if (digits.empty()) errorf("illegal number syntax: \"" + text + "\"");
      errno = 0;
      char* endp = nullptr;
      // Only the unsigned body is converted; the sign is applied afterwards.
      unsigned long long u = std::strtoull(digits.c_str(), &endp, base);
      if (*endp != 0) errorf("illegal number syntax: \"" + text + "\"");
      // The negative limit is 2^63, so -9223372036854775808 fits. Positive values above INT64_MAX
      // become Uint: 18446744073709551615 is a Uint, while 18446744073709551616 overflows.
      if (errno == ERANGE || (neg && u > 9223372036854775808ull)) errorf("integer overflow: \"" + text + "\"");
      if (!neg && u > 9223372036854775807ull)
        return std::make_unique<ConstArg>(ArgType::Number, t.pos, Value(static_cast<std::uint64_t>(u)), text);
      // 0 - u wraps in unsigned arithmetic and the cast yields the negative value, including
      // INT64_MIN for u = 2^63.
      std::int64_t v = neg ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u);
      return std::make_unique<ConstArg>(ArgType::Number, t.pos, Value(v), text);
    }
    char* endp = nullptr;
    // Floats are converted from clean with the sign kept. strtod also reads hex floats, so 0x1p-2
    // gives 0.25.
    double f = std::strtod(clean.c_str(), &endp);
    if (*endp != 0) errorf("illegal number syntax: \"" + text + "\"");
    return std::make_unique<ConstArg>(ArgType::Number, t.pos, Value(f), text);
  }
};

}  // namespace

// Lexes the whole text first, then parses the tokens. Every produced Tree shares the same text
// pointer, and the result maps each name to its tree, including the top-level tree named name.
std::map<std::string, std::unique_ptr<Tree>, std::less<>> parse_templates(std::string_view name,
                                                                          std::shared_ptr<const std::string> text,
                                                                          std::string_view left, std::string_view right,
                                                                          const FuncResolver& resolve) {
  auto toks = lex(*text, left, right);
  Parser p(name, text, std::move(toks), resolve);
  return p.run();
}

}  // namespace tavro::tmpl
