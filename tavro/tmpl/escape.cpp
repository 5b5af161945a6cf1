// The contextual escaper: walks each template from the HTML text context, follows the context
// through literal text, and appends the right escapers to every printing action. Templates
// called in a non-text context are escaped as clones named after that context.
#include <set>

#include "tavro/tmpl/parser.h"
#include "tavro/tmpl/set_impl.h"

namespace tavro::tmpl {

namespace {

// Collects the contexts in effect at each {{break}} and {{continue}} inside the range body being
// escaped. outer links to the enclosing range, so nested loops can restore it when they finish.
struct RangeCtx {
  std::vector<Context> breaks, continues;
  RangeCtx* outer = nullptr;
};

// Reports whether escaper next can be dropped when it directly follows last in the chain. For
// example, [JSStr, Attr] collapses to [JSStr] and [URLEscaper, URLNormalizer] collapses to
// [URLEscaper].
bool redundant(Esc last, Esc next) {
  switch (last) {
    case Esc::Comment: return next == Esc::Attr || next == Esc::HTML;
    case Esc::CSSEscaper:
    case Esc::JSRegexp:
    case Esc::JSStr: return next == Esc::Attr;
    case Esc::URLEscaper: return next == Esc::URLNormalizer;
    default: return false;
  }
}

// The builtin an internal escaper may be replaced with ("html" or "urlquery").
Builtin equivalent(Esc e) {
  switch (e) {
    case Esc::Attr:
    case Esc::HTML:
    case Esc::RCDATA: return Builtin::Html;
    case Esc::URLEscaper:
    case Esc::URLNormalizer: return Builtin::Urlquery;
    default: return Builtin::None;
  }
}

// Returns the identifier heading cmd only when it names the html or urlquery builtin and has no
// bound function. A user function that shares one of those names is therefore not treated as an
// escaper.
const IdentifierArg* predefined_escaper(const Command& cmd) {
  if (cmd.args.empty() || cmd.args[0]->type != ArgType::Identifier) return nullptr;
  auto* id = static_cast<const IdentifierArg*>(cmd.args[0].get());
  if (id->fn == nullptr && (id->builtin == Builtin::Html || id->builtin == Builtin::Urlquery)) return id;
  return nullptr;
}

// Installs the escaper list s on the action and folds a trailing html or urlquery command into it.
// Example: {{.X | html}} in text arrives with s = [HTML]. HTML is equivalent to html, so s becomes
// [BuiltinHTML] and the html command is popped, leaving one escaping call instead of two.
// Consecutive redundant escapers are removed afterwards.
void ensure_pipeline_contains(ActionNode* n, std::vector<Esc> s) {
  if (s.empty()) return;
  PipeArg& p = *n->pipe;
  if (!p.cmds.empty()) {
    Command& last = p.cmds.back();
    if (const IdentifierArg* id = predefined_escaper(last)) {
      Builtin esc = id->builtin;
      int pos = id->pos;
      if (p.cmds.size() == 1 && last.args.size() > 1) {
        // {{html a b}} becomes {{_eval_args_ a b | html}} so html can merge with the escapers.
        auto ev = std::make_unique<IdentifierArg>(pos, "_eval_args_");
        ev->builtin = Builtin::EvalArgs;
        last.args[0] = std::move(ev);
        Command c;
        c.pos = pos;
        auto idn = std::make_unique<IdentifierArg>(pos, esc == Builtin::Html ? "html" : "urlquery");
        idn->builtin = esc;
        c.args.push_back(std::move(idn));
        p.cmds.push_back(std::move(c));
      }
      // Every escaper equivalent to the user's builtin is swapped for the builtin flavour, and dup
      // marks that the user's command may be dropped.
      bool dup = false;
      for (auto& e : s)
        if (equivalent(e) == esc) {
          e = esc == Builtin::Html ? Esc::BuiltinHTML : Esc::BuiltinURLQuery;
          dup = true;
        }
      // The command can only be dropped when earlier commands supply the value; a pipeline
      // rewritten just above always has one.
      if (dup && p.cmds.size() > 1) {
        p.cmds.pop_back();
      } else if (dup) {
        // A lone {{html}}: keep the command and restore the plain escapers.
        for (auto& e : s)
          if (e == Esc::BuiltinHTML) e = Esc::HTML;
          else if (e == Esc::BuiltinURLQuery) e = Esc::URLEscaper;
      }
    }
  }
  // Each escaper is compared with the last one kept, so [Comment, Attr, HTML] reduces to
  // [Comment].
  std::vector<Esc> out;
  for (Esc e : s) {
    if (!out.empty() && redundant(out.back(), e)) continue;
    out.push_back(e);
  }
  n->escapers = std::move(out);
}

// Walks template trees, computing the context after every node and recording the escapers each
// action needs. Nothing is written to the trees during the walk. Edits and cloned trees accumulate
// in the maps below and reach the set only through commit, so a pass that fails or is discarded
// leaves the templates unchanged.
class Escaper {
 public:
  Escaper(SetImpl& set, const std::map<std::string, std::unique_ptr<ListNode>, std::less<>>& pristine)
      : set_(set), pristine_(pristine) {}

  // Output context per mangled template name. While a template is being escaped, its entry holds
  // the assumed output so that recursive calls end.
  std::map<std::string, Context> output;
  // Clones made for templates called in non-text contexts, keyed by mangled name and not yet added
  // to the set.
  std::map<std::string, std::shared_ptr<Tree>> derived;
  // Mangled names this escaper has escaped or found in output; the recursion filter uses it to
  // tell whether a template reached itself.
  std::set<std::string> called;
  // Deferred edits: escaper chains for actions, renamed call targets and rewritten text. The keys
  // point into trees held by the set or by derived.
  std::map<ActionNode*, std::vector<Esc>> action_edits;
  std::map<TemplateNode*, std::string> template_edits;
  std::map<TextNode*, std::string> text_edits;
  // Innermost range being escaped, or null outside any loop.
  RangeCtx* range = nullptr;
  // Tree whose nodes are being visited; locate uses it to turn node positions into error
  // locations.
  const Tree* cur_tree = nullptr;

  // Escapes template name as entered in context c and returns its output context together with the
  // name it is called by in that context. Example: a template "t" called inside an attribute value
  // is called by c.mangle("t"), and a clone under that name is built from its unescaped body. A
  // name already in output returns the stored context without walking the template again.
  std::pair<Context, std::string> escape_tree(Context c, const Node* node, const std::string& name, int line) {
    std::string dname = c.mangle(name);
    called.insert(dname);
    if (auto it = output.find(dname); it != output.end()) return {it->second, dname};
    Tree* t = lookup(name);
    if (!t) {
      Context e = error_context("no such template \"" + name + "\"", line);
      locate(e, node);
      return {e, dname};
    }
    // Outside the text context, the call site must target a separate copy so that the original
    // stays escaped for text.
    if (dname != name) {
      Tree* dt = lookup(dname);
      if (!dt) {
        auto clone = std::make_shared<Tree>();
        clone->name = dname;
        clone->parse_name = t->parse_name;
        clone->text = t->text;
        auto pit = pristine_.find(name);
        // The clone comes from the pristine body when there is one, and otherwise from the current
        // root.
        clone->root = pit != pristine_.end() ? pit->second->clone_list() : t->root->clone_list();
        dt = clone.get();
        derived[dname] = std::move(clone);
      }
      t = dt;
    }
    return {compute_out_ctx(c, t), dname};
  }

  // Applies all deferred edits to the set and then clears them. output is kept, because its
  // entries describe templates whose edits are now in place.
  void commit() {
    for (auto& [name, tree] : derived) set_.trees[name] = tree;
    for (auto& [n, s] : action_edits) ensure_pipeline_contains(n, s);
    for (auto& [n, name] : template_edits) n->name = name;
    for (auto& [n, text] : text_edits) n->text = std::move(text);
    reset();
  }

  void reset() {
    derived.clear();
    called.clear();
    action_edits.clear();
    template_edits.clear();
    text_edits.clear();
  }

 private:
  SetImpl& set_;
  const std::map<std::string, std::unique_ptr<ListNode>, std::less<>>& pristine_;

  Tree* lookup(const std::string& name) {
    if (auto it = set_.trees.find(name); it != set_.trees.end()) return it->second.get();
    if (auto it = derived.find(name); it != derived.end()) return it->second.get();
    return nullptr;
  }

  // Records only the first location, so the innermost failing node wins over the nodes that pass
  // the error on.
  void locate(Context& c, const Node* node) {
    if (!node || !c.err || !cur_tree) return;
    if (!c.err->loc.empty()) return;
    c.err->has_node = true;
    c.err->pos = node->pos;
    c.err->loc = location(*cur_tree, node->pos);
  }

  // Escapes t from c. If that pass is rejected, the body is escaped again starting from the
  // context the first pass ended in, and that result is used if it passes. If neither pass is
  // accepted and no escaping error explains why, a generic error is returned.
  Context compute_out_ctx(Context c, Tree* t) {
    auto [c1, ok] = escape_template_body(c, t);
    if (!ok) {
      auto [c2, ok2] = escape_template_body(c1, t);
      if (ok2) {
        c1 = c2;
        ok = true;
      }
    }
    if (!ok && c1.state != State::Error)
      return error_context("cannot compute output context for template " + t->name);
    return c1;
  }

  std::pair<Context, bool> escape_template_body(Context c, Tree* t) {
    // Records c as t's output before the walk, so a call to t from inside its own body resolves to
    // c through the output lookup instead of recursing forever.
    output[t->name] = c;
    const Tree* saved = cur_tree;
    cur_tree = t;
    auto filter = [&](Escaper& e1, const Context& c1) {
      if (c1.state == State::Error) return false;
      // A body that never reached itself cannot contradict the assumption.
      if (!e1.called.count(t->name)) return true;
      return c.eq(c1);
    };
    auto r = escape_list_conditionally(c, t->root.get(), filter);
    cur_tree = saved;
    return r;
  }

  // Escapes n in a child escaper that starts with a copy of output, the current range and the
  // current tree. The child's results are merged into this escaper only if filter accepts them;
  // the returned context is the child's either way.
  template <class Filter>
  std::pair<Context, bool> escape_list_conditionally(Context c, ListNode* n, Filter filter) {
    Escaper e1(set_, pristine_);
    e1.range = range;
    e1.cur_tree = cur_tree;
    e1.output = output;
    c = e1.escape_list(c, n);
    bool ok = filter(e1, c);
    if (ok) merge(e1);
    return {c, ok};
  }

  // For keys present in both, the child's entries overwrite this escaper's.
  void merge(Escaper& e1) {
    for (auto& [k, v] : e1.output) output[k] = v;
    for (auto& [k, v] : e1.derived) derived[k] = v;
    called.insert(e1.called.begin(), e1.called.end());
    for (auto& [k, v] : e1.action_edits) action_edits[k] = v;
    for (auto& [k, v] : e1.template_edits) template_edits[k] = v;
    for (auto& [k, v] : e1.text_edits) text_edits[k] = v;
  }

 public:
  Context escape_list(Context c, ListNode* n) {
    if (!n) return c;
    for (auto& m : n->nodes) {
      c = escape(c, m.get());
      // A break or continue makes the remaining nodes unreachable, so they are not walked.
      if (c.state == State::Dead) break;
    }
    return c;
  }

 private:
  Context escape(Context c, Node* n) {
    switch (n->type) {
      case NodeType::Action: return escape_action(c, static_cast<ActionNode*>(n));
      case NodeType::Break:
        c.node = n;
        // The context at the jump is joined with the loop's end context later. Returning dead
        // means the list's own end adds nothing.
        if (range) range->breaks.push_back(c);
        return dead();
      case NodeType::Continue:
        c.node = n;
        if (range) range->continues.push_back(c);
        return dead();
      case NodeType::If: return escape_branch(c, static_cast<BranchNode*>(n), "if");
      case NodeType::Range: return escape_branch(c, static_cast<BranchNode*>(n), "range");
      case NodeType::With: return escape_branch(c, static_cast<BranchNode*>(n), "with");
      case NodeType::List: return escape_list(c, static_cast<ListNode*>(n));
      case NodeType::Template: {
        auto* t = static_cast<TemplateNode*>(n);
        auto [c1, dname] = escape_tree(c, t, t->name, t->line);
        if (dname != t->name) template_edits[t] = dname;
        return c1;
      }
      case NodeType::Text: return escape_text(c, static_cast<TextNode*>(n));
      // Other node kinds print nothing and leave the context unchanged.
      default: return c;
    }
  }

  static Context dead() {
    Context d;
    d.state = State::Dead;
    return d;
  }

  Context node_error(const Node* n, std::string msg) {
    Context e = error_context(std::move(msg), n->line);
    locate(e, n);
    return e;
  }

  // Chooses the escapers an action needs from the context it prints in and records them in
  // action_edits. Actions that declare variables print nothing and are skipped. The context is
  // nudged first, so an action right after "<a " counts as an attribute name.
  Context escape_action(Context c, ActionNode* n) {
    if (!n->pipe->decl.empty()) return c;
    c = nudge(c);
    // html or urlquery may appear only as the last command, and html is rejected in an unquoted
    // attribute value.
    for (std::size_t i = 0; i < n->pipe->cmds.size(); ++i) {
      const IdentifierArg* id = predefined_escaper(n->pipe->cmds[i]);
      if (!id) continue;
      if (i + 1 < n->pipe->cmds.size() ||
          (c.state == State::Attr && c.delim == Delim::SpaceOrTagEnd && id->builtin == Builtin::Html))
        return node_error(n, "predefined escaper \"" + id->name + "\" disallowed in template");
    }
    std::vector<Esc> s;
    switch (c.state) {
      case State::Error: return c;
      case State::URL:
      case State::CSSDqStr:
      case State::CSSSqStr:
      case State::CSSDqURL:
      case State::CSSSqURL:
      case State::CSSURL:
        // A URL printed at its start also gets the URL filter. Later parts before the query are
        // normalized, or CSS-escaped inside CSS strings, while query and fragment parts are fully
        // escaped. Unknown means branches disagreed on the part.
        switch (c.url_part) {
          case UrlPart::None: s.push_back(Esc::URLFilter); [[fallthrough]];
          case UrlPart::PreQuery:
            if (c.state == State::CSSDqStr || c.state == State::CSSSqStr) s.push_back(Esc::CSSEscaper);
            else s.push_back(Esc::URLNormalizer);
            break;
          case UrlPart::QueryOrFrag: s.push_back(Esc::URLEscaper); break;
          case UrlPart::Unknown: {
            std::string a;
            n->str(a);
            return node_error(n, a + " appears in an ambiguous context within a URL");
          }
        }
        break;
      case State::JS:
        s.push_back(Esc::JSVal);
        // The printed value acts as an operand, so a '/' after it reads as division.
        c.js_ctx = JsCtx::DivOp;
        break;
      case State::JSDqStr:
      case State::JSSqStr: s.push_back(Esc::JSStr); break;
      case State::JSBqStr: {
        std::string a;
        n->str(a);
        return node_error(n, a + " appears in a JS template literal");
      }
      case State::JSRegexp: s.push_back(Esc::JSRegexp); break;
      case State::CSS: s.push_back(Esc::CSSValueFilter); break;
      case State::Text: s.push_back(Esc::HTML); break;
      case State::RCDATA: s.push_back(Esc::RCDATA); break;
      // Attribute text needs only the delimiter escaper added below.
      case State::Attr: break;
      case State::AttrName:
      case State::Tag:
        // The action prints an attribute name, so the context moves on as if it were inside one.
        c.state = State::AttrName;
        s.push_back(Esc::HTMLNameFilter);
        break;
      case State::Srcset: s.push_back(Esc::Srcset); break;
      default:
        if (is_comment(c.state)) s.push_back(Esc::Comment);
        else return node_error(n, "unexpected state " + c.str());
    }
    // Inside an attribute value the chain also escapes for the delimiter: quoted values get Attr
    // and unquoted ones get NoSpace.
    switch (c.delim) {
      case Delim::None: break;
      case Delim::SpaceOrTagEnd: s.push_back(Esc::NoSpace); break;
      default: s.push_back(Esc::Attr); break;
    }
    action_edits[n] = std::move(s);
    return c;
  }

  // Joins the loop's end context with every break and then every continue context in turn. The
  // first mismatch becomes an error located at that jump.
  Context join_range(Context c0, RangeCtx& rc) {
    for (const auto& c : rc.breaks) {
      c0 = join(c0, c, 0, "range");
      if (c0.state == State::Error) return prefix_error(c0, "at range loop break: ", static_cast<const Node*>(c.node));
    }
    for (const auto& c : rc.continues) {
      c0 = join(c0, c, 0, "range");
      if (c0.state == State::Error)
        return prefix_error(c0, "at range loop continue: ", static_cast<const Node*>(c.node));
    }
    return c0;
  }

  // Builds a new error that prefixes c's message. The line and location come from n when it is
  // given, and otherwise from c's error.
  Context prefix_error(const Context& c, const std::string& prefix, const Node* n) {
    Context e = error_context(prefix + c.err->message, n ? n->line : c.err->line);
    e.err->loc = c.err->loc;
    if (n) locate(e, n);
    return e;
  }

  // Escapes if, with and range. Both arms start from c, and their end contexts must join. A range
  // body is walked twice, because the loop can repeat: once for real, then again from its own end
  // context with the second pass's edits discarded. The ends, breaks and continues of both passes
  // must all join.
  Context escape_branch(Context c, BranchNode* n, const char* name) {
    bool is_range = n->type == NodeType::Range;
    Context c0;
    if (is_range) {
      RangeCtx rc;
      rc.outer = range;
      range = &rc;
      c0 = escape_list(c, n->list.get());
      if (c0.state != State::Error) c0 = join_range(c0, rc);
      range = rc.outer;
      if (c0.state == State::Error) return c0;
      // The body may run again: escaping it from its own end state must agree.
      RangeCtx rc2;
      rc2.outer = range;
      range = &rc2;
      // The filter rejects this pass, so its edits are dropped and only its end context is used.
      Context c1 = escape_list_conditionally(c0, n->list.get(), [](Escaper&, const Context&) { return false; }).first;
      Context j = join(c0, c1, n->line, name);
      if (j.state == State::Error) {
        range = rc2.outer;
        Context e = error_context("on range loop re-entry: " + j.err->message, n->line);
        e.err->loc = j.err->loc;
        locate(e, n);
        return e;
      }
      c0 = join_range(j, rc2);
      range = rc2.outer;
      if (c0.state == State::Error) return c0;
    } else {
      c0 = escape_list(c, n->list.get());
    }
    // With no else list this returns c itself, which stands for the path that skips the body.
    Context c1 = escape_list(c, n->else_list.get());
    Context j = join(c0, c1, n->line, name);
    // An error from a branch already carries a location; only an error created by this join is
    // located at the branch node.
    if (j.state == State::Error && j.err != c0.err && j.err != c1.err) locate(j, n);
    return j;
  }

  // Tracks the context through literal text and rewrites the text. A '<' in text or RCDATA that
  // does not start a tag is escaped, and JS, CSS and HTML comments are removed. Example:
  // "a<!--x-->b" becomes "ab": text is kept up to the opener at index 1, and the comment is
  // skipped through "-->". The rewrite is stored only if something changed.
  Context escape_text(Context c, TextNode* n) {
    const std::string& s = n->text;
    std::size_t written = 0, i = 0;
    std::string b;
    while (i != s.size()) {
      auto [c1, nread] = context_after_text(c, std::string_view(s).substr(i));
      std::size_t i1 = i + nread;
      if (c.state == State::Text || c.state == State::RCDATA) {
        std::size_t end = i1;
        // When the context changes, the last '<' in the chunk starts the tag or comment and must
        // stay literal.
        if (c1.state != c.state) {
          for (std::size_t j = end; j > i; --j)
            if (s[j - 1] == '<') {
              end = j - 1;
              break;
            }
        }
        for (std::size_t j = i; j < end; ++j) {
          if (s[j] == '<') {
            std::string_view rest = std::string_view(s).substr(j, 9);
            bool doctype = rest.size() == 9;
            for (std::size_t k = 0; doctype && k < 9; ++k)
              doctype = std::toupper(static_cast<unsigned char>(rest[k])) == "<!DOCTYPE"[k];
            if (!doctype) {
              b.append(s, written, j - written);
              b += "&lt;";
              written = j + 1;
            }
          }
        }
      } else if (is_comment(c.state) && c.delim == Delim::None) {
        if (c.state == State::JSBlockCmt) {
          std::string_view part = std::string_view(s).substr(written, i1 - written);
          bool nl = part.find_first_of("\n\r") != std::string_view::npos ||
                    part.find("\xE2\x80\xA8") != std::string_view::npos ||
                    part.find("\xE2\x80\xA9") != std::string_view::npos;
          b += nl ? '\n' : ' ';
        } else if (c.state == State::CSSBlockCmt) {
          b += ' ';
        }
        written = i1;
      }
      // On entering a comment, text up to the opener is kept. The opener is two bytes long, or
      // four for "<!--".
      if (c.state != c1.state && is_comment(c1.state) && c1.delim == Delim::None) {
        std::size_t cs = i1 - 2;
        if (c1.state == State::HTMLCmt) cs -= 2;
        if (cs > written) b.append(s, written, cs - written);
        written = i1;
      }
      if (i == i1 && c.state == c1.state) break;  // no progress; cannot happen with valid transitions
      c = c1;
      i = i1;
    }
    // written stays 0 when nothing was escaped or removed, so such a node is left alone. If the
    // text ends inside a comment, the rest is dropped.
    if (written != 0 && c.state != State::Error) {
      if (!is_comment(c.state) || c.delim != Delim::None) b.append(s, written, std::string::npos);
      text_edits[n] = std::move(b);
    }
    return c;
  }
};

// Uses the node location when it is known, and otherwise the template name plus the line when it
// is nonzero.
std::string format_error(const std::string& name, const EscError& e) {
  if (!e.loc.empty()) return "html/template:" + e.loc + ": " + e.message;
  if (e.line) return "html/template:" + name + ":" + std::to_string(e.line) + ": " + e.message;
  return "html/template:" + name + ": " + e.message;
}

}  // namespace

// Escapes every template in the set from the text context and stores a message in esc_errors for
// each one that fails or does not end in text. Each template's edits are committed separately, so
// earlier successes survive a later failure. On failure, output is restored to its state before
// that template. output is carried between calls through esc_output.
void escape_set(SetImpl& set) {
  // Clones are made from the unescaped bodies, so a template escaped in one context can still
  // be specialised for another.
  std::map<std::string, std::unique_ptr<ListNode>, std::less<>> pristine;
  std::vector<std::string> names;
  for (auto& [name, tree] : set.trees) {
    // Names containing this marker are clones from earlier escaping; they are reached only through
    // their mangled call sites.
    if (name.find("$htmltemplate_") != std::string::npos) continue;
    pristine[name] = tree->root->clone_list();
    names.push_back(name);
  }
  Escaper e(set, pristine);
  e.output = set.esc_output;
  for (const auto& name : names) {
    auto saved = e.output;
    auto [c, dname] = e.escape_tree(Context{}, nullptr, name, 0);
    std::string err;
    if (c.state == State::Error) err = format_error(name, *c.err);
    else if (c.state != State::Text) err = "html/template:" + name + ": ends in a non-text context: " + c.str();
    if (!err.empty()) {
      set.esc_errors[name] = err;
      e.output = std::move(saved);
      e.reset();
      continue;
    }
    e.commit();
  }
  set.esc_output = e.output;
}

}  // namespace tavro::tmpl
