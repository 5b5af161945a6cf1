// Reverse routing: from "Controller.Action" and parameter values back to a URL, by walking the
// route trees.
#include <algorithm>
#include <map>

#include "tavro/logs/log.h"
#include "tavro/router.h"

namespace tavro {

namespace {

// Stands for each wildcard step during the walk; values replace the placeholders from left to
// right.
constexpr std::string_view urlPlaceholder = "{{placeholder}}";

// Changes only ASCII letters.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Joins a URL built so far with one more segment, the way the walk builds it: "/" + "a" is
// "/a", "/a" + "b" is "/a/b".
std::string joinURL(std::string_view url, std::string_view seg) {
  std::string out(url);
  // An empty segment, such as a fixed child with an empty prefix, adds nothing to the URL.
  if (seg.empty()) return out;
  if (out.empty() || out.back() != '/') out += '/';
  out += seg;
  return out;
}

// Replaces up to n occurrences of from (n < 0: all).
std::string replace(std::string s, std::string_view from, std::string_view to, int n) {
  std::size_t at = 0;
  while (n != 0) {
    at = s.find(from, at);
    if (at == std::string::npos) break;
    s.replace(at, from.size(), to);
    // Searching resumes after the inserted text, so a value that contains the searched text is not
    // replaced again.
    at += to.size();
    if (n > 0) --n;
  }
  return s;
}

using Params = std::map<std::string, std::string>;

std::string toURL(const Params& params) {
  // std::map keeps keys sorted, so {b: 2, a: 1} gives "?a=1&b=2".
  if (params.empty()) return "";
  std::string u = "?";
  for (const auto& [k, v] : params) {
    if (u.size() > 1) u += '&';
    u += k;
    u += '=';
    u += v;
  }
  return u;
}

bool hasSuffix(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Whether the route serves the action for reverse routing from the tree of httpMethod.
bool servesAction(const ControllerInfo& c, std::string_view methodName, std::string_view httpMethod) {
  std::string up = upper(methodName);
  // When the action name is itself an HTTP verb, the route serves it if the route maps no methods,
  // maps that verb to itself, or maps "*" to the name. Otherwise the route must map this tree's
  // method, or "*", to the action name.
  if (HTTPMethodIndex(up) >= 0) {
    if (c.methods.empty()) return true;
    if (auto it = c.methods.find(up); it != c.methods.end() && it->second == up) return true;
    if (auto it = c.methods.find("*"); it != c.methods.end() && it->second == methodName) return true;
  }
  for (const auto& [m, md] : c.methods) {
    if ((m == "*" || m == httpMethod) && md == methodName) return true;
  }
  return false;
}

struct Walk {
  std::string_view controllerName;
  std::string_view methodName;
  std::string_view httpMethod;
  const Params& given;

  // The URL of a qualifying leaf, if it is one. Works on its own copy of the pairs, so a leaf
  // that fails half-way leaves them whole for the next.
  std::optional<std::string> leafURL(const LeafInfo& l, const std::string& url) const {
    // The pointer form of any_cast returns null when the value holds another type, so leaves
    // registered with other values are skipped.
    const auto* rec = std::any_cast<std::shared_ptr<const ControllerInfo>>(&l.runObject);
    if (!rec || !*rec) return std::nullopt;
    const ControllerInfo& c = **rec;
    if (c.routerType != routerTypeTavro || !c.controllerType) return std::nullopt;
    std::string full = c.controllerType->pkgPath.empty() ? c.controllerType->name
                                                        : c.controllerType->pkgPath + "/" + c.controllerType->name;
    // controllerName already has '/' in place of '.', so the endpoint "pkg.User.Get" compares
    // "pkg/User" against the end of the full type path.
    if (!hasSuffix(full, controllerName)) return std::nullopt;
    if (!servesAction(c, methodName, httpMethod)) return std::nullopt;
    Params params = given;

    const auto& names = l.wildcards;
    if (!l.regexps) {
      // With no names, the first "/{{placeholder}}" is dropped: "/a/{{placeholder}}" gives "/a".
      if (names.empty()) return replace(url, "/" + std::string(urlPlaceholder), "", 1) + toURL(params);
      if (names.size() == 1) {
        auto it = params.find(names[0]);
        if (it == params.end()) return std::nullopt;
        std::string out = replace(url, urlPlaceholder, it->second, 1);
        // Each used pair is erased, so only unused pairs end up in the query string.
        params.erase(it);
        return out + toURL(params);
      }
      if (l.kind == LeafInfo::Kind::PathExt) {
        // "*.*": the leading names fill their own placeholders, path.ext the last one.
        auto p = params.find(":path");
        auto e = params.find(":ext");
        if (p == params.end() || e == params.end()) return std::nullopt;
        std::string out = url;
        for (std::size_t i = 0; i + 2 < names.size(); ++i) {
          auto v = params.find(names[i]);
          if (v == params.end()) return std::nullopt;
          out = replace(out, urlPlaceholder, v->second, 1);
          params.erase(v);
        }
        // Every placeholder still left takes "path.ext".
        out = replace(out, urlPlaceholder, p->second + "." + e->second, -1);
        params.erase(p);
        params.erase(e);
        return out + toURL(params);
      }
      std::string out = url;
      bool canSkip = false;
      for (const auto& v : names) {
        // The ":" marker lets the name that follows it be absent without rejecting the leaf.
        if (v == ":") {
          canSkip = true;
          continue;
        }
        if (auto it = params.find(v); it != params.end()) {
          out = replace(out, urlPlaceholder, it->second, 1);
          params.erase(it);
        } else {
          if (canSkip) {
            canSkip = false;
            continue;
          }
          return std::nullopt;
        }
      }
      return out + toURL(params);
    }

    // An expression: its groups take the values in order, the text between them is kept.
    std::string_view expr = l.regexps->pattern();
    while (!expr.empty() && (expr.front() == '^' || expr.front() == '$')) expr.remove_prefix(1);
    while (!expr.empty() && (expr.back() == '^' || expr.back() == '$')) expr.remove_suffix(1);
    std::string regURL;
    std::size_t i = 0;
    bool inGroup = false;
    // Rebuilds concrete text from the expression. Text outside groups is copied, each group is
    // replaced by the next name's value, and the walk stops at the first missing value. For
    // example, "([^/]+)/([0-9]+)" with a=x and id=7 gives "x/7".
    for (char ch : expr) {
      if (ch == '(') {
        inGroup = true;
      } else if (ch == ')') {
        inGroup = false;
        if (i >= names.size()) break;
        auto it = params.find(names[i]);
        if (it == params.end()) break;
        regURL += it->second;
        params.erase(it);
        ++i;
      } else if (!inGroup) {
        regURL += ch;
      }
    }
    // A value of the wrong shape, such as "abc" for "[0-9]+", makes the rebuilt text fail the
    // expression and rejects the leaf.
    if (!RE2::FullMatch(regURL, *l.regexps)) return std::nullopt;
    std::string out = url;
    std::string_view rest = regURL;
    // Each '/'-separated piece of the rebuilt text fills one placeholder, so "x/7" fills two.
    for (;;) {
      std::size_t slash = rest.find('/');
      out = replace(out, urlPlaceholder, rest.substr(0, slash), 1);
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    return out + toURL(params);
  }

  // Searches in the same order as Match — fixed children, then the wildcard child, then leaves —
  // and returns the first URL found.
  std::optional<std::string> walk(const Tree& t, const std::string& url) const {
    for (const auto& sub : t.fixrouters()) {
      if (auto u = walk(*sub, joinURL(url, sub->prefix()))) return u;
    }
    if (const Tree* w = t.wildcard()) {
      if (auto u = walk(*w, joinURL(url, urlPlaceholder))) return u;
    }
    for (const auto& l : t.leaves()) {
      if (auto u = leafURL(l, url)) return u;
    }
    return std::nullopt;
  }
};

}  // namespace

std::string ControllerRegister::URLForValues(std::string_view endpoint, std::span<const std::string> values) const {
  std::size_t lastDot = endpoint.rfind('.');
  if (lastDot == std::string_view::npos) {
    logs::Warn("urlfor endpoint must like path.controller.method");
    return "";
  }
  if (values.size() % 2 != 0) {
    logs::Warn("urlfor params must key-value pair");
    return "";
  }
  Params params;
  // A repeated key keeps its last value.
  for (std::size_t i = 0; i + 1 < values.size(); i += 2) params[values[i]] = values[i + 1];
  std::string controllerName(endpoint.substr(0, lastDot));
  std::replace(controllerName.begin(), controllerName.end(), '.', '/');
  std::string_view methodName = endpoint.substr(lastDot + 1);

  // Trees are tried in index order, each with its own HTTP method name, and the first URL found is
  // returned. If none is found, the result is an empty string.
  for (std::size_t m = 0; m < routers_.size(); ++m) {
    if (!routers_[m]) continue;
    Walk w{controllerName, methodName, HTTPMETHOD[m], params};
    if (auto url = w.walk(*routers_[m], "/")) return *url;
  }
  return "";
}

}  // namespace tavro
