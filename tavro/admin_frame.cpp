// The page frame of the monitor and the files it serves itself.
#include <filesystem>
#include <map>
#include <mutex>

#include "tavro/admin_internal.h"
#include "tavro/http/file_server.h"
#include "tavro/logs/log.h"
#include "tavro/tmpl/template.h"
#include "tavro/toolbox/profile.h"

#ifndef TAVRO_ADMIN_ASSETS_DIR
// A relative path, so the files are looked up from the process's working directory. A build can
// replace it by defining the macro.
#define TAVRO_ADMIN_ASSETS_DIR "tavro/admin_assets/node_modules"
#endif

namespace tavro::admin {

namespace {

// The frame needs the data to carry Commands, the list that fills the profiling menu. It pulls in
// the "content" and "scripts" templates, which pageSet defines for each page. Its script turns
// every element with class "table" into a DataTable. The /assets/ links are answered by
// ServeAsset.
constexpr std::string_view kFrame = R"TPL({{define "frame"}}<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="X-UA-Compatible" content="IE=edge">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Welcome to Tavro Admin Dashboard</title>
<link href="/assets/bootstrap/css/bootstrap.min.css" rel="stylesheet">
<link href="/assets/datatables/dataTables.bootstrap.css" rel="stylesheet">
<style type="text/css">
ul.nav li.dropdown:hover > ul.dropdown-menu { display: block; }
#logo { width: 120px; height: 32px; margin: 9px 15px 9px 0; }
.message { padding: 15px; }
</style>
</head>
<body>
<header class="navbar navbar-default navbar-static-top" role="banner">
<div class="container">
<div class="navbar-header">
<a href="/"><img id="logo" src="/assets/logo.svg" alt="tavro"></a>
</div>
<nav class="collapse navbar-collapse" role="navigation">
<ul class="nav navbar-nav">
<li><a href="/qps">Requests statistics</a></li>
<li class="dropdown">
<a href="#" class="dropdown-toggle disabled" data-toggle="dropdown">Performance profiling<span class="caret"></span></a>
<ul class="dropdown-menu" role="menu">
{{range .Commands}}<li><a href="/prof?command={{.}}">{{.}}</a></li>
{{end}}</ul>
</li>
<li><a href="/healthcheck">Healthcheck</a></li>
<li><a href="/task">Tasks</a></li>
<li class="dropdown">
<a href="#" class="dropdown-toggle disabled" data-toggle="dropdown">Config Status<span class="caret"></span></a>
<ul class="dropdown-menu" role="menu">
<li><a href="/listconf?command=conf">Configs</a></li>
<li><a href="/listconf?command=router">Routers</a></li>
<li><a href="/listconf?command=filter">Filters</a></li>
</ul>
</li>
</ul>
</nav>
</div>
</header>
<div class="container">
{{template "content" .}}
</div>
<script src="/assets/jquery/jquery.min.js"></script>
<script src="/assets/bootstrap/js/bootstrap.min.js"></script>
<script src="/assets/datatables/jquery.dataTables.js"></script>
<script src="/assets/datatables/dataTables.bootstrap.js"></script>
<script type="text/javascript">
$(document).ready(function() {
  $('.table').each(function() { $(this).dataTable(); });
});
</script>
{{template "scripts" .}}
</body>
</html>
{{end}})TPL";

// A plain text logo, drawn here so that the pages need nothing from outside. The font is whatever
// the browser finds, so the text is fitted to a fixed length inside the box and cannot spill.
constexpr std::string_view kLogo =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="120" height="32" viewBox="0 0 120 32">)"
    R"(<rect width="120" height="32" rx="4" fill="#2c3e50"/>)"
    R"(<text x="60" y="21.5" font-family="Helvetica,Arial,sans-serif" font-size="16" font-weight="bold" )"
    R"(fill="#ffffff" text-anchor="middle" textLength="104" lengthAdjust="spacingAndGlyphs">tavro admin</text></svg>)";

// URL below /assets/ -> file below the npm packages folder. Nothing else is served.
const std::map<std::string, std::string, std::less<>>& assetFiles() {
  // Built once on first call. std::less<> lets find take a string_view without building a string.
  // The request path is only matched against the keys and never joined to a file path, so only
  // these files can be reached.
  static const std::map<std::string, std::string, std::less<>> files{
      {"/assets/bootstrap/css/bootstrap.min.css", "bootstrap/dist/css/bootstrap.min.css"},
      {"/assets/bootstrap/js/bootstrap.min.js", "bootstrap/dist/js/bootstrap.min.js"},
      {"/assets/bootstrap/fonts/glyphicons-halflings-regular.eot", "bootstrap/dist/fonts/glyphicons-halflings-regular.eot"},
      {"/assets/bootstrap/fonts/glyphicons-halflings-regular.svg", "bootstrap/dist/fonts/glyphicons-halflings-regular.svg"},
      {"/assets/bootstrap/fonts/glyphicons-halflings-regular.ttf", "bootstrap/dist/fonts/glyphicons-halflings-regular.ttf"},
      {"/assets/bootstrap/fonts/glyphicons-halflings-regular.woff", "bootstrap/dist/fonts/glyphicons-halflings-regular.woff"},
      {"/assets/jquery/jquery.min.js", "jquery/dist/jquery.min.js"},
      {"/assets/datatables/jquery.dataTables.js", "datatables.net/js/jquery.dataTables.js"},
      {"/assets/datatables/dataTables.bootstrap.css", "datatables.net-bs/css/dataTables.bootstrap.css"},
      {"/assets/datatables/dataTables.bootstrap.js", "datatables.net-bs/js/dataTables.bootstrap.js"},
  };
  return files;
}

// One compiled template set per distinct page text, built on first use.
const tmpl::Set& pageSet(std::string_view content, std::string_view scripts) {
  // Held while a set is parsed, so two first requests for the same page build it only once.
  static std::mutex mu;
  // Entries stay for the life of the process, and each set sits behind its own pointer. The
  // reference returned below therefore stays valid when the map grows.
  static std::map<std::pair<std::string, std::string>, std::unique_ptr<tmpl::Set>> sets;
  std::lock_guard lock(mu);
  auto key = std::make_pair(std::string(content), std::string(scripts));
  // operator[] inserts an empty pointer the first time a key is seen. If parsing throws, that
  // empty entry remains and the next call tries again.
  auto& set = sets[key];
  if (!set) {
    auto fresh = std::make_unique<tmpl::Set>(tmpl::Options{});
    Error err = fresh->parse("frame", kFrame);
    // Wraps the page text so that the frame's template "content" call finds it. For example,
    // <p>{{.X}}</p> becomes {{define "content"}}<p>{{.X}}</p>{{end}}.
    if (!err) err = fresh->parse("content", std::string("{{define \"content\"}}") + key.first + "{{end}}");
    if (!err) err = fresh->parse("scripts", std::string("{{define \"scripts\"}}") + key.second + "{{end}}");
    // ServeHTTP catches this exception and answers 500.
    if (err) throw std::logic_error("monitor page template: " + err.message());
    // Stored only after all three templates parsed, so a half-built set is never cached.
    set = std::move(fresh);
  }
  return *set;
}

}  // namespace

// WriteText and WritePage set the headers before WriteHeader, which starts the answer.
std::string AssetsDir() { return TAVRO_ADMIN_ASSETS_DIR; }

void WriteText(http::ResponseWriter& w, int status, std::string_view text) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.WriteHeader(status);
  (void)w.Write(text);
}

void WritePage(http::ResponseWriter& w, std::string_view content, std::string_view scripts, tmpl::Value data) {
  tmpl::List commands;
  // Every page gets the list of profiling commands for the menu, and it replaces any Commands
  // value the caller put in data.
  for (const auto& c : toolbox::ProfileCommands()) commands.emplace_back(c);
  data.set("Commands", tmpl::Value(std::move(commands)));
  std::string out;
  // The page is rendered into a string first, so a failing template becomes a 500 and not half a
  // page sent with a 200.
  if (Error err = pageSet(content, scripts).execute(out, "frame", data)) {
    logs::Error("monitor page failed:", err);
    WriteText(w, 500, err.message() + "\n");
    return;
  }
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(200);
  (void)w.Write(out);
}

bool ServeAsset(http::ResponseWriter& w, http::Request& r, std::string_view path) {
  // The logo comes from memory and not from the assets folder, so it appears even when Run warned
  // that the folder is missing.
  if (path == "/assets/logo.svg") {
    w.Header().Set("Content-Type", "image/svg+xml");
    w.WriteHeader(200);
    (void)w.Write(kLogo);
    return true;
  }
  auto it = assetFiles().find(path);
  // Returning false lets ServeHTTP go on to the pages, where an unknown path gets the "/" page.
  if (it == assetFiles().end()) return false;
  // The file name comes from the table and never from the request path.
  http::ServeFile(w, r, (std::filesystem::path(AssetsDir()) / it->second).string());
  return true;
}

}  // namespace tavro::admin
