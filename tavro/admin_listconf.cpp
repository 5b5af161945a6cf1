// "/listconf": the settings in force, the route trees and the filters.
#include <algorithm>
#include <typeinfo>

#include <boost/core/demangle.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include "tavro/admin.h"
#include "tavro/admin_internal.h"
#include "tavro/config.h"
#include "tavro/router.h"

namespace tavro::admin {

namespace {

// Settings whose values are secrets.
constexpr std::string_view kMasked = "******";
// A value is masked only when its full dotted key matches one of these two exactly. A member with
// the same name under another parent is shown as is.
bool isSecret(std::string_view key) {
  return key == "BConfig.WebConfig.XSRFKey" || key == "BConfig.WebConfig.Session.SessionProviderConfig";
}

// One overload per setting type, picked at compile time by flatten for each member that is not
// itself described.
std::string textOf(bool b) { return b ? "true" : "false"; }
std::string textOf(int64_t i) { return std::to_string(i); }
std::string textOf(const std::string& s) { return s; }
// Pairs in the map's key order, separated by single spaces: {a:1, b:2} gives "map[a:1 b:2]", and
// an empty map gives "map[]".
std::string textOf(const std::map<std::string, std::string>& m) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ' ';
    first = false;
    out += k + ":" + v;
  }
  return out + "]";
}
// Items in order, joined by spaces: {"x","y"} gives "[x y]", and an empty list gives "[]".
std::string textOf(const std::vector<std::string>& l) {
  std::string out = "[";
  for (std::size_t i = 0; i < l.size(); ++i) out += (i ? " " : "") + l[i];
  return out + "]";
}
// Shows only whether a function is set, never which one. An empty function prints the "<nil>"
// text.
template <class R, class... A>
std::string textOf(const std::function<R(A...)>& f) {
  return f ? "func" : "<nil> (the framework's recovery step)";
}

// Visits the public members that Boost.Describe lists for T, in declaration order. A described
// member is descended into, with its name appended to the prefix; any other member becomes one
// key/value pair. E.g. prefix "BConfig", member Listen, field HTTPPort gives
// "BConfig.Listen.HTTPPort".
template <class T>
void flatten(const T& record, const std::string& prefix, std::vector<std::pair<std::string, std::string>>& out) {
  namespace bd = boost::describe;
  boost::mp11::mp_for_each<bd::describe_members<T, bd::mod_public>>([&](auto D) {
    const auto& value = record.*D.pointer;
    using M = std::remove_cvref_t<decltype(value)>;
    std::string key = prefix + "." + D.name;
    if constexpr (bd::has_describe_members<M>::value) {
      flatten(value, key, out);
    } else {
      // The mask is decided on the full key, so a secret's value is never formatted.
      out.emplace_back(key, isSecret(key) ? std::string(kMasked) : textOf(value));
    }
  });
}

// Each line is one "key=value" text, escaped by the HTML-mode template inside the pre block.
constexpr std::string_view kConf = R"TPL(<div class="row">
<div class="col-md-12">
<h2>{{.Title}}</h2>
<pre>{{range .Lines}}
{{.}}
{{end}}</pre>
</div>
</div>)TPL";

// Title, then Panels with a Title, the column titles (Fields) and Rows of texts.
constexpr std::string_view kPanels = R"TPL(<div class="row">
<div class="col-md-12">
<h2>{{.Title}}</h2>
{{range .Panels}}<div class="panel panel-default">
<div class="panel-heading">{{.Title}}</div>
<div class="panel-body">
<table class="table table-striped table-hover">
<thead><tr>{{range .Fields}}<th>{{.}}</th>{{end}}</tr></thead>
<tbody>
{{range .Rows}}<tr>{{range .}}<td>{{.}}</td>{{end}}</tr>
{{end}}</tbody>
</table>
</div>
</div>
{{end}}</div>
</div>)TPL";

std::string mappingText(const ControllerInfo& route) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [method, action] : route.methods) {
    if (!first) out += ' ';
    first = false;
    out += method + ":" + action;
  }
  return out + "]";
}

// Keeps only the last segment of the package path. pkgPath "a/b/ctl" with name "Main" gives
// "ctl.Main"; an empty path, or one ending in '/', gives just "Main".
std::string controllerName(const ControllerType& type) {
  std::string_view pkg = type.pkgPath;
  if (auto slash = pkg.rfind('/'); slash != std::string_view::npos) pkg.remove_prefix(slash + 1);
  return pkg.empty() ? type.name : std::string(pkg) + "." + type.name;
}

// Depth first: the fixed children, then the wildcard child, then the node's own routes.
void walk(const Tree& tree, tmpl::List& rows) {
  for (const auto& child : tree.fixrouters()) walk(*child, rows);
  if (tree.wildcard()) walk(*tree.wildcard(), rows);
  for (const LeafInfo& leaf : tree.leaves()) {
    // The pointer form of any_cast returns null on a type mismatch instead of throwing. Leaves
    // holding something other than a ControllerInfo pointer, or an empty one, are skipped.
    const auto* route = std::any_cast<std::shared_ptr<const ControllerInfo>>(&leaf.runObject);
    if (!route || !*route) continue;
    const ControllerInfo& r = **route;
    std::string mapping, controller;
    // Only these two router types get a mapping, and only the first gets a controller name. Routes
    // of other types are listed with empty cells.
    if (r.routerType == routerTypeTavro) {
      mapping = mappingText(r);
      if (r.controllerType) controller = controllerName(*r.controllerType);
    } else if (r.routerType == routerTypeRESTFul) {
      mapping = mappingText(r);
    }
    // Cell order matches the Fields that router sets: pattern, methods, controller.
    rows.emplace_back(tmpl::List{tmpl::Value(r.pattern), tmpl::Value(std::move(mapping)), tmpl::Value(std::move(controller))});
  }
}

tmpl::Value texts(std::initializer_list<std::string_view> items) {
  tmpl::List l;
  for (auto s : items) l.emplace_back(s);
  return tmpl::Value(std::move(l));
}

void conf(http::ResponseWriter& w) {
  std::vector<std::pair<std::string, std::string>> entries;
  // The two top-level entries are added before sorting. Pairs compare by key first, so all lines
  // come out in key order.
  flatten(BConfig, "BConfig", entries);
  entries.emplace_back("AppConfigPath", appConfigPath);
  entries.emplace_back("AppConfigProvider", appConfigProvider);
  std::sort(entries.begin(), entries.end());
  tmpl::List lines;
  for (const auto& [k, v] : entries) lines.emplace_back(k + "=" + v);
  tmpl::Value data;
  data.set("Title", "Configurations");
  data.set("Lines", tmpl::Value(std::move(lines)));
  WritePage(w, kConf, "", std::move(data));
}

void router(http::ResponseWriter& w, const ControllerRegister* registry) {
  tmpl::List panels;
  // One panel per method in HTTPMETHOD that has a tree. Without a registry the page shows only its
  // title.
  for (std::string_view method : HTTPMETHOD) {
    const Tree* tree = registry ? registry->MethodTree(method) : nullptr;
    if (!tree) continue;
    tmpl::List rows;
    walk(*tree, rows);
    tmpl::Value panel;
    panel.set("Title", method);
    panel.set("Fields", texts({"Router Pattern", "Methods", "Controller"}));
    panel.set("Rows", tmpl::Value(std::move(rows)));
    panels.push_back(std::move(panel));
  }
  tmpl::Value data;
  data.set("Title", "Routers");
  data.set("Panels", tmpl::Value(std::move(panels)));
  WritePage(w, kPanels, "", std::move(data));
}

void filter(http::ResponseWriter& w, const ControllerRegister* registry) {
  static constexpr std::string_view titles[] = {"Before Static", "Before Router", "Before Exec", "After Exec",
                                                "Finish Router"};
  tmpl::List panels;
  // Walks the positions from BeforeStatic through FinishRouter, each paired with titles[pos].
  // Positions with no filters get no panel.
  for (int pos = BeforeStatic; pos <= FinishRouter; ++pos) {
    if (!registry || registry->Filters(pos).empty()) continue;
    tmpl::List rows;
    for (const auto& f : registry->Filters(pos)) {
      // The second cell is the type name that target_type reports for the stored callable,
      // demangled, not a function name.
      rows.emplace_back(tmpl::List{tmpl::Value(f->pattern), tmpl::Value(boost::core::demangle(f->filterFunc.target_type().name()))});
    }
    tmpl::Value panel;
    panel.set("Title", titles[pos]);
    panel.set("Fields", texts({"Router Pattern", "Filter Function"}));
    panel.set("Rows", tmpl::Value(std::move(rows)));
    panels.push_back(std::move(panel));
  }
  tmpl::Value data;
  data.set("Title", "Filters");
  data.set("Panels", tmpl::Value(std::move(panels)));
  WritePage(w, kPanels, "", std::move(data));
}

}  // namespace

// The command query value picks the view. An absent or unknown command gets a 200 plain-text
// notice, and registry stays held until the page is written.
void ListConf(http::ResponseWriter& w, http::Request& r) {
  const std::string command = r.FormValue("command");
  auto registry = zelAdminApp.Registry();
  if (command == "conf") {
    conf(w);
  } else if (command == "router") {
    router(w, registry.get());
  } else if (command == "filter") {
    filter(w, registry.get());
  } else {
    WriteText(w, 200, "command not support");
  }
}

}  // namespace tavro::admin
