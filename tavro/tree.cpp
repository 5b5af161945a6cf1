/*
 * Builds and searches a route tree whose nodes each hold fixed-text children, one wildcard child
 * and leaves. AddRouter splits a pattern into segments, and addseg descends one segment at a time:
 * a fixed segment goes to a child keyed by its text, while a parameterised segment goes to the
 * node's wildcard child, adding its names and, where needed, expression text. At the last segment
 * a leaf stores the names, an optional compiled RE2, the value and a kind derived from them. Match
 * walks the request path in the same way, trying in order the fixed child (also with a .json, .xml
 * or .html ending stripped), the wildcard child with the segment pushed as a captured value, and
 * the node's own leaves with all remaining segments captured. accepts decides for each leaf
 * whether it takes the captured values, and records parameters only when it does.
 */
#include "tavro/tree.h"

#include <array>

#include <boost/container/small_vector.hpp>

namespace tavro {

namespace {

// Extensions a fixed segment may carry and still match; the match records ":ext".
constexpr std::array<std::string_view, 3> allowSuffixExt = {".json", ".xml", ".html"};

bool isNameChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  // Bytes of multi-byte UTF-8 sequences are taken as letters.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         u >= 0x80;
}

// Pattern segments: the pattern trimmed of '/' and blanks at both ends, split at every '/'.
std::vector<std::string_view> splitPath(std::string_view pattern) {
  // For example, " /a/b/ " is trimmed to "a/b" and gives {"a", "b"}. Inner empty segments are
  // kept: "a//b" gives {"a", "", "b"}. A pattern made only of slashes and blanks gives no
  // segments, so its route ends at the root.
  std::size_t b = pattern.find_first_not_of("/ ");
  if (b == std::string_view::npos) return {};
  std::size_t e = pattern.find_last_not_of("/ ");
  pattern = pattern.substr(b, e - b + 1);
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t slash = pattern.find('/');
    out.push_back(pattern.substr(0, slash));
    if (slash == std::string_view::npos) break;
    pattern.remove_prefix(slash + 1);
  }
  return out;
}

// Lexical cleaning of a slash-separated path: '.' and empty elements dropped, ".." applied
// (never above the root; kept at the front of a relative path). Empty input gives ".".
void cleanPathInto(std::string_view p, std::string& out) {
  out.clear();
  if (p.empty()) {
    out = ".";
    return;
  }
  const std::size_t n = p.size();
  const bool rooted = p[0] == '/';
  // dotdot is the length of out that ".." may not pop below: 1 for the root '/', or the end of the
  // ".." elements already kept at the front of a relative path.
  std::size_t r = 0, dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = dotdot = 1;
  }
  while (r < n) {
    if (p[r] == '/') {
      ++r;
    } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
      ++r;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      // A separator goes in only when out already holds something beyond the root.
      if (out.size() != (rooted ? 1u : 0u)) out.push_back('/');
      for (; r < n && p[r] != '/'; ++r) out.push_back(p[r]);
    }
  }
  if (out.empty()) out = ".";
}

using CaptureList = boost::container::small_vector<std::string_view, 20>;

}  // namespace

// Captured path segments of one match; room for 20 before touching the heap.
class Tree::Captures : public CaptureList {};

namespace {

// Joins the non-empty values with '/' and cleans the result; empty when all are empty.
void joinPathInto(const std::string_view* values, std::size_t n, std::string_view last,
                  std::string& scratch, std::string& out) {
  // scratch is a reused buffer, so the join allocates only when it grows.
  scratch.clear();
  auto add = [&](std::string_view v) {
    if (v.empty()) return;
    if (!scratch.empty()) scratch.push_back('/');
    scratch += v;
  };
  for (std::size_t i = 0; i < n; ++i) add(values[i]);
  add(last);
  if (scratch.empty()) {
    out.clear();
    return;
  }
  cleanPathInto(scratch, out);
}

// Records ":ext" and ":path" from values[from..], the last value split at its first '.'.
void recordPathExt(const CaptureList& values, std::size_t from, context::RouteParams& params) {
  // The buffers are thread_local because Match runs on many threads at once, and they are reused
  // so a match usually allocates nothing.
  thread_local std::string scratch, joined;
  std::string_view last = values.back();
  // The split is at the first dot: "a.tar.gz" records ":ext" as "tar.gz" and keeps the stem "a".
  // With no dot, no ":ext" is recorded and substr(0, npos) keeps the whole value.
  std::size_t dot = last.find('.');
  if (dot != std::string_view::npos) params.SetParam(":ext", last.substr(dot + 1));
  if (from >= values.size()) {
    params.SetParam(":path", "");
    return;
  }
  // Joins values[from] up to the next-to-last value, plus the last value's stem. For example,
  // {"docs", "a", "b.json"} with from 1 gives ":path" "a/b".
  joinPathInto(values.data() + from, values.size() - 1 - from, last.substr(0, dot), scratch, joined);
  params.SetParam(":path", joined);
}

// Whether a leaf takes the captured values; parameters are recorded only when it does.
bool accepts(const LeafInfo& leaf, std::string_view splat, const CaptureList& values,
             context::RouteParams& params) {
  const auto& names = leaf.wildcards;
  switch (leaf.kind) {
    case LeafInfo::Kind::Regexp: {
      thread_local std::string scratch, joined;
      // The joined text is cleaned, so ".." among the captures is applied before matching.
      joinPathInto(values.data(), values.size(), {}, scratch, joined);
      const RE2& re = *leaf.regexps;
      int groups = re.NumberOfCapturingGroups();
      // Slot 0 receives the whole match, so there is one more slot than there are groups. Groups
      // beyond the names, or names beyond the groups, are left unrecorded.
      boost::container::small_vector<re2::StringPiece, 8> found(static_cast<std::size_t>(groups) + 1);
      if (!re.Match(joined, 0, joined.size(), RE2::ANCHOR_BOTH, found.data(), groups + 1)) return false;
      for (std::size_t i = 0; i < static_cast<std::size_t>(groups) && i < names.size(); ++i) {
        const re2::StringPiece& g = found[i + 1];
        params.SetParam(names[i], std::string_view(g.data(), g.size()));
      }
      return true;
    }
    case LeafInfo::Kind::Splat:
      params.SetParam(":splat", splat);
      return true;
    case LeafInfo::Kind::PathExt: {
      if (values.empty()) return false;
      // A PathExt leaf's names end in ":path", ":ext", so before counts the leading names, which
      // take values one to one.
      std::size_t before = names.size() - 2;
      if (before > 0 && (values.size() < 2 || values.size() < before)) return false;
      for (std::size_t i = 0; i < before; ++i) params.SetParam(names[i], values[i]);
      recordPathExt(values, before, params);
      return true;
    }
    case LeafInfo::Kind::Plain:
      break;
  }
  // A plain leaf takes exactly one value per name.
  if (values.size() != names.size()) return false;
  for (std::size_t i = 0; i < names.size(); ++i) params.SetParam(names[i], values[i]);
  return true;
}

LeafInfo::Kind leafKind(const LeafInfo& leaf) {
  const auto& names = leaf.wildcards;
  std::size_t n = names.size();
  // A compiled expression decides the kind before any name shape is considered.
  if (leaf.regexps) return LeafInfo::Kind::Regexp;
  if (n == 1 && names[0] == ":splat") return LeafInfo::Kind::Splat;
  if (n >= 2 && names[n - 1] == ":ext" && names[n - 2] == ":path") return LeafInfo::Kind::PathExt;
  return LeafInfo::Kind::Plain;
}

}  // namespace

// Examples: ":id" gives {":id"} and no expression; ":id:int" gives {":id"} and "([0-9]+)";
// ":id([0-9]+)" gives {":id"} and "([0-9]+)"; "file_:name.html" gives {":name"} and
// "file_(.+).html". A '?' appends the ":" marker, which addseg treats as optional only when it
// comes first.
SegmentScan splitSegment(std::string_view key) {
  SegmentScan r;
  if (key.empty()) return r;
  if (key == "*") {
    r.isParam = true;
    r.params = {":splat"};
    return r;
  }
  if (key == "*.*") {
    r.isParam = true;
    r.params = {".", ":path", ":ext"};
    return r;
  }
  // Any other segment starting with '*' is a splat, and the rest of its text is ignored.
  if (key.front() == '*') {
    r.isParam = true;
    r.params = {":splat"};
    return r;
  }
  if (key.find(':') == std::string_view::npos) return r;

  r.isParam = true;
  std::string name, expt;
  bool start = false, startexp = false;
  int skipnum = 0, count = 0;
  auto closeWith = [&](std::string_view group) {
    r.regexp += group;
    r.params.push_back(":" + name);
    name.clear();
    ++count;
    start = false;
    startexp = false;
  };
  for (std::size_t i = 0; i < key.size(); ++i) {
    char v = key[i];
    // skipnum jumps over the type word after ':', for example the three letters of "int".
    if (skipnum > 0) {
      --skipnum;
      continue;
    }
    if (start) {
      if (v == ':' && key.substr(i + 1, 3) == "int") {
        closeWith("([0-9]+)");
        skipnum = 3;
        continue;
      }
      if (v == ':' && key.substr(i + 1, 6) == "string") {
        closeWith("([\\w]+)");
        skipnum = 6;
        continue;
      }
      if (isNameChar(v)) {
        name.push_back(v);
        continue;
      }
      if (v != '(') closeWith("(.+)");
    }
    if (startexp && v != ')') {
      expt.push_back(v);
      continue;
    }
    // A character after a backslash goes into the expression as is; the backslash itself was
    // already copied by the default case.
    if (i > 0 && key[i - 1] == '\\') {
      r.regexp.push_back(v);
      continue;
    }
    switch (v) {
      case ':':
        name.clear();
        start = true;
        break;
      case '(':
        startexp = true;
        start = false;
        if (!name.empty()) {
          r.params.push_back(":" + name);
          name.clear();
        }
        ++count;
        expt = "(";
        break;
      case ')':
        startexp = false;
        expt.push_back(')');
        r.regexp += expt;
        name.clear();
        break;
      case '?':
        r.params.push_back(":");
        break;
      default:
        r.regexp.push_back(v);
    }
  }
  // A name still open at the end gets the group "(.+)" only if an earlier group exists; otherwise
  // the segment stays a plain parameter with no expression.
  if (start) {
    if (count > 0) r.regexp += "(.+)";
    r.params.push_back(":" + name);
  }
  return r;
}

Error Tree::AddRouter(std::string_view pattern, std::any value) {
  return addseg(splitPath(pattern), 0, value, {}, "");
}

Error Tree::addseg(const std::vector<std::string_view>& segments, std::size_t at, const std::any& value,
                   std::vector<std::string> wildcards, const std::string& reg) {
  if (at == segments.size()) {
    LeafInfo leaf{std::move(wildcards), nullptr, value};
    if (!reg.empty()) {
      RE2::Options options;
      options.set_log_errors(false);
      // With error logging off, a bad expression is reported only through the returned Error.
      leaf.regexps = std::make_unique<RE2>("^" + reg + "$", options);
      if (!leaf.regexps->ok()) return Error(leaf.regexps->error());
    }
    leaf.kind = leafKind(leaf);
    leaves_.push_back(std::move(leaf));
    return {};
  }
  std::string_view seg = segments[at];
  SegmentScan scan = splitSegment(seg);
  std::vector<std::string> params = std::move(scan.params);
  std::string regexpStr = std::move(scan.regexp);
  bool iswild = scan.isParam;

  // An optional segment: the route also ends here without it.
  if (!params.empty() && params.front() == ":") {
    // An optional segment first registers the same value on the route that ends before it, using
    // copies of the names and expression, and then continues with the marker removed.
    if (Error e = addseg(segments, at + 1, value, wildcards, reg)) return e;
    params.erase(params.begin());
  }
  // After a splat every segment is matched by the expression, fixed text included.
  bool afterSplat = false;
  for (const auto& w : wildcards) afterSplat = afterSplat || w == ":splat";
  if (!iswild && afterSplat) {
    iswild = true;
    // After a splat, the segment's own text becomes expression text, so that text is matched
    // literally rather than looked up as a child.
    regexpStr = std::string(seg);
  }
  if (seg == "*" && !wildcards.empty() && reg.empty()) regexpStr = "(.+)";

  if (!iswild) {
    Tree* child = fixedChild(seg);
    if (!child) {
      fixrouters_.push_back(std::make_unique<Tree>(std::string(seg)));
      child = fixrouters_.back().get();
      // Children are heap-allocated through unique_ptr, so prefix_ keeps its address when
      // fixrouters_ reallocates.
      fixkeys_.push_back(child->prefix_);  // the child's own string, stable while the tree lives
    }
    return child->addseg(segments, at + 1, value, std::move(wildcards), reg);
  }

  // Every parameterised segment at a node shares this one child, and their routes are told apart
  // only at the leaves.
  if (!wildcard_) wildcard_ = std::make_unique<Tree>();
  if (!regexpStr.empty()) {
    if (reg.empty()) {
      std::string lead;
      // On the first expression, earlier plain names get groups prepended so that groups and names
      // line up. For example, "/:a/:id:int" gives "([^/]+)/([0-9]+)" with {":a", ":id"}.
      for (const auto& w : wildcards) lead += w == ":splat" ? "(.+)/" : "([^/]+)/";
      regexpStr = lead + regexpStr;
    } else {
      regexpStr = "/" + regexpStr;
    }
  } else if (!reg.empty()) {
    if (seg == "*.*") {
      regexpStr = "/([^.]+).(.+)";
      params.erase(params.begin());
    } else {
      // Once an expression has begun, each further plain name adds its own "/([^/]+)" group.
      for (std::size_t i = 0; i < params.size(); ++i) regexpStr += "/([^/]+)";
    }
  } else if (seg == "*.*") {
    // Dropping the "." marker leaves the names ending in ":path", ":ext", which leafKind
    // classifies as PathExt.
    params.erase(params.begin());
  }
  for (auto& p : params) wildcards.push_back(std::move(p));
  return wildcard_->addseg(segments, at + 1, value, std::move(wildcards), reg + regexpStr);
}

Tree* Tree::fixedChild(std::string_view segment) const {
  for (std::size_t i = 0; i < fixkeys_.size(); ++i) {
    std::string_view p = fixkeys_[i];
    // The size and first-character tests reject most keys before the full comparison. An empty key
    // matches only an empty segment.
    if (p.size() == segment.size() && (p.empty() || (p[0] == segment[0] && p == segment))) {
      return fixrouters_[i].get();
    }
  }
  return nullptr;
}

const std::any* Tree::Match(std::string_view path, context::RouteParams& params) const {
  if (path.empty() || path.front() != '/') return nullptr;
  Captures values;
  // The leading '/' is dropped, and the splat text starts as the whole remainder of the path.
  path.remove_prefix(1);
  return match(path, path, values, params);
}

const std::any* Tree::match(std::string_view splat, std::string_view pattern, Captures& values,
                            context::RouteParams& params) const {
  while (!pattern.empty() && pattern.front() == '/') pattern.remove_prefix(1);
  if (pattern.empty()) {
    for (const auto& leaf : leaves_) {
      if (accepts(leaf, splat, values, params)) return &leaf.runObject;
    }
    if (wildcard_) {
      for (const auto& leaf : wildcard_->leaves_) {
        if (accepts(leaf, splat, values, params)) return &leaf.runObject;
      }
    }
    return nullptr;
  }

  std::size_t slash = 0;
  while (slash < pattern.size() && pattern[slash] != '/') ++slash;
  std::string_view seg = pattern.substr(0, slash);
  std::string_view rest = pattern.substr(slash);
  // A fixed child's splat text starts after the segment it matched.
  std::string_view childSplat = rest.empty() ? rest : rest.substr(1);

  const std::any* found = nullptr;
  if (!fixrouters_.empty()) {
    if (const Tree* child = fixedChild(seg)) found = child->match(childSplat, rest, values, params);
    // Only when the exact segment fails, "users.json" is tried as the fixed segment "users", with
    // ":ext" recorded as "json" if that branch succeeds.
    for (std::size_t i = 0; !found && i < allowSuffixExt.size(); ++i) {
      std::string_view ext = allowSuffixExt[i];
      if (seg.size() < ext.size() || seg.substr(seg.size() - ext.size()) != ext) continue;
      const Tree* child = fixedChild(seg.substr(0, seg.size() - ext.size()));
      if (!child) continue;
      found = child->match(childSplat, rest, values, params);
      if (found) params.SetParam(":ext", ext.substr(1));
    }
  }
  if (!found && wildcard_) {
    values.push_back(seg);
    found = wildcard_->match(splat, rest, values, params);
    values.pop_back();
  }
  // As a last resort, this node's leaves take the current segment and every remaining one as
  // values. For example, the path rest "x/y" adds "x" and "y".
  if (!found && !leaves_.empty()) {
    std::size_t mark = values.size();
    values.push_back(seg);
    if (!rest.empty()) {
      std::string_view pieces = rest.substr(1);
      for (;;) {
        std::size_t s = pieces.find('/');
        values.push_back(pieces.substr(0, s));
        if (s == std::string_view::npos) break;
        pieces.remove_prefix(s + 1);
      }
    }
    for (const auto& leaf : leaves_) {
      if (accepts(leaf, splat, values, params)) {
        found = &leaf.runObject;
        break;
      }
    }
    // Restoring the capture stack leaves the caller's values exactly as they were before this
    // attempt.
    values.resize(mark);
  }
  return found;
}

}  // namespace tavro
