#pragma once
// The route tree: stores route patterns and finds, for a request path, the value registered
// under the pattern that matches, recording the pattern's parameters as it goes.
#include <any>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "tavro/base/error.h"
#include "tavro/context/params.h"

namespace tavro {

// One route ending at a tree node.
struct LeafInfo {
  // Parameter names with their leading ':' (":id", ":splat", ":path", ":ext").
  std::vector<std::string> wildcards;
  // Expression anchored with '^' and '$' matched against the joined captures; null when none.
  std::unique_ptr<RE2> regexps;
  // The value registered for the route.
  std::any runObject;

  // How the leaf takes captured values; derived from the fields above when the leaf is added.
  enum class Kind { Regexp, Plain, Splat, PathExt };
  Kind kind = Kind::Plain;
};

// What the segment scanner makes of one pattern segment.
struct SegmentScan {
  bool isParam = false;              // parameterised, splat or "*.*"
  std::vector<std::string> params;   // names; ":" alone is the optional marker, "." the "*.*" marker
  std::string regexp;                // expression text derived from the segment, may be empty
};

// Scans one pattern segment (no '/') into its parameter names and expression text.
SegmentScan splitSegment(std::string_view segment);

// A node of the route tree; the tree is the root node. Built at start-up, then only read, so
// any number of threads may call Match concurrently.
class Tree {
 public:
  Tree() = default;
  explicit Tree(std::string prefix) : prefix_(std::move(prefix)) {}
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  Tree(Tree&&) = default;
  Tree& operator=(Tree&&) = default;

  // Adds a route. Fails with the expression compiler's message when a derived expression is
  // invalid (the route may then be partly added; callers stop the process).
  [[nodiscard]] Error AddRouter(std::string_view pattern, std::any value);

  // The value of the first matching route, or null. Parameters of the match are recorded in
  // `params` (a name recorded again replaces its value). A path that is empty or does not start
  // with '/' matches nothing.
  const std::any* Match(std::string_view path, context::RouteParams& params) const;

  // Read-only view of the structure, for reverse routing.
  const std::string& prefix() const { return prefix_; }
  const std::vector<std::unique_ptr<Tree>>& fixrouters() const { return fixrouters_; }
  const Tree* wildcard() const { return wildcard_.get(); }
  const std::vector<LeafInfo>& leaves() const { return leaves_; }

 private:
  class Captures;

  Error addseg(const std::vector<std::string_view>& segments, std::size_t at, const std::any& value,
               std::vector<std::string> wildcards, const std::string& reg);
  const std::any* match(std::string_view splat, std::string_view pattern, Captures& values,
                        context::RouteParams& params) const;
  Tree* fixedChild(std::string_view segment) const;

  std::string prefix_;
  std::vector<std::unique_ptr<Tree>> fixrouters_;  // in the order each segment was first added
  std::vector<std::string_view> fixkeys_;          // their prefixes, contiguous for the lookup
  std::unique_ptr<Tree> wildcard_;
  std::vector<LeafInfo> leaves_;
};

}  // namespace tavro
