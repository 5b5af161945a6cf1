// The monitor's pages: start page, request statistics, profiling, health checks and tasks.
#include <nlohmann/json.hpp>

#include "tavro/admin.h"
#include "tavro/admin_internal.h"
#include "tavro/base/sprintf.h"
#include "tavro/http/responses.h"
#include "tavro/toolbox/healthcheck.h"
#include "tavro/toolbox/profile.h"
#include "tavro/toolbox/recorder.h"
#include "tavro/toolbox/statistics.h"
#include "tavro/toolbox/task.h"

namespace tavro::admin {

namespace {

// Fixed text with no template actions; Index passes empty data.
constexpr std::string_view kIndex = R"TPL(<div class="row">
<div class="col-md-12">
<h2>Tavro Admin Dashboard</h2>
<p>For detail usage please check our document:</p>
<p><a href="#toolbox">Toolbox</a></p>
<p><a href="#live-monitor">Live Monitor</a></p>
<h3 id="toolbox">Toolbox</h3>
<p>Health checks and tasks are registered by the application at start-up (AddHealthCheck, AddTask);
"Healthcheck" runs every checker, "Tasks" lists the tasks and runs one on demand. "Performance
profiling" dumps the stacks of all threads, shows allocator and thread figures, and writes CPU
(30 seconds) and heap profiles into the working directory for google-pprof.</p>
<h3 id="live-monitor">Live Monitor</h3>
<p>"Requests statistics" counts every request by path and method with its total, longest, shortest
and average handling time; "gc summary" refreshes the memory figures every three seconds.
"Config Status" lists the settings, the routes and the filters in force.</p>
</div>
</div>)TPL";

// A table: Title, Fields (column titles), Data (rows of cells with Text, and Order when the
// cell sorts by a number). Rows may carry a Class.
constexpr std::string_view kTable = R"TPL(<div class="row">
<div class="col-md-12">
<h2>{{.Title}}</h2>
{{with .Note}}<p class="message bg-warning">{{.}}</p>{{end}}
<table class="table table-striped table-hover">
<thead><tr>{{range .Fields}}<th>{{.}}</th>{{end}}</tr></thead>
<tbody>
{{range .Data}}<tr{{with .Class}} class="{{.}}"{{end}}>{{range .Cells}}{{if .Ordered}}<td data-order="{{.Order}}">{{.Text}}</td>{{else}}<td>{{.Text}}</td>{{end}}{{end}}</tr>
{{end}}</tbody>
</table>
</div>
</div>)TPL";

// Content is escaped into the pre block, so command output containing markup shows as text.
constexpr std::string_view kProf = R"TPL(<div class="row">
<div class="col-md-12">
<h2>{{.Title}}</h2>
<pre id="content">{{.Content}}</pre>
</div>
</div>)TPL";

// Every 3000 ms, fetches the JSON form of "gc summary" and appends it as a new paragraph. .text()
// inserts it as text, not markup.
constexpr std::string_view kGCScripts = R"TPL(<script type="text/javascript">
setInterval(function() {
  $.getJSON("/prof?command=gc%20summary&format=json", function(data) {
    $("#content").append($("<p>").text(data.Content));
  });
}, 3000);
</script>)TPL";

// {{.Name}} goes into both the cell and the Run link's query, escaped by the HTML-mode template.
constexpr std::string_view kTasks = R"TPL(<div class="row">
<div class="col-md-12">
<h2>{{.Title}}</h2>
{{with .Message}}<p class="message {{.Class}}">{{.Text}}</p>{{end}}
<table class="table table-striped table-hover">
<thead><tr><th>Task Name</th><th>Task Spec</th><th>Task Status</th><th>Last Time</th><th></th></tr></thead>
<tbody>
{{range .Tasks}}<tr><td>{{.Name}}</td><td>{{.Spec}}</td><td>{{.Status}}</td><td>{{.Prev}}</td><td><a class="btn btn-primary btn-sm" href="/task?taskname={{.Name}}">Run</a></td></tr>
{{end}}</tbody>
</table>
</div>
</div>)TPL";

// The cell shape kTable reads: Text always, plus Ordered and Order only when the caller sets them.
tmpl::Value cell(std::string text) {
  tmpl::Value c;
  c.set("Text", tmpl::Value(std::move(text)));
  return c;
}

// An empty class is left unset, so {{with .Class}} writes no class attribute on the row.
tmpl::Value row(tmpl::List cells, std::string cls = {}) {
  tmpl::Value r;
  r.set("Cells", tmpl::Value(std::move(cells)));
  if (!cls.empty()) r.set("Class", tmpl::Value(std::move(cls)));
  return r;
}

tmpl::Value textList(const std::vector<std::string>& items) {
  tmpl::List l;
  for (const auto& s : items) l.emplace_back(s);
  return tmpl::Value(std::move(l));
}

// The zero time point stands for a task that never ran and prints "never". Otherwise the result is
// local time as year-month-day hours:minutes:seconds with the UTC offset; localtime_r fills a
// local tm.
std::string formatTime(std::chrono::system_clock::time_point t) {
  if (t.time_since_epoch().count() == 0) return "never";
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z", &tm);
  return buf;
}

}  // namespace

void Index(http::ResponseWriter& w, http::Request&) {
  WritePage(w, kIndex, "", tmpl::Value());
}

void QPS(http::ResponseWriter& w, http::Request&) {
  // The table arrives by value, so its texts are moved into the cells without touching the shared
  // statistics.
  toolbox::StatisticsTable table = toolbox::StatisticsMap.GetMap();
  tmpl::List rows;
  rows.reserve(table.Data.size());
  for (auto& r : table.Data) {
    tmpl::List cells;
    for (auto& c : r) {
      tmpl::Value v = cell(std::move(c.Text));
      if (c.Ordered) {
        v.set("Ordered", true);
        v.set("Order", c.Order);
      }
      cells.push_back(std::move(v));
    }
    rows.push_back(row(std::move(cells)));
  }
  tmpl::Value data;
  data.set("Title", "Requests statistics");
  data.set("Fields", textList(table.Fields));
  data.set("Data", tmpl::Value(std::move(rows)));
  std::string note;
  // Both counters are checked. When both are nonzero the notes are joined with "; "; when both are
  // zero the page has no note.
  if (uint64_t dropped = toolbox::DefaultRecorder().Dropped()) {
    note = Sprintf("%d requests were not counted because the recorder was saturated", dropped);
  }
  if (uint64_t refused = toolbox::StatisticsMap.Refused()) {
    if (!note.empty()) note += "; ";
    note += Sprintf("%d requests were not counted because the table was full (%d paths, %d methods a path)", refused,
                    toolbox::StatisticsMap.LengthLimit, toolbox::kMaxMethodsPerPath);
  }
  if (!note.empty()) data.set("Note", std::move(note));
  WritePage(w, kTable, "", std::move(data));
}

void Prof(http::ResponseWriter& w, http::Request& r) {
  const std::string command = r.FormValue("command");
  // Without a command the answer is an empty 200 with no page.
  if (command.empty()) {
    w.WriteHeader(200);
    return;
  }
  std::string text;
  toolbox::ProcessInput(command, text, zelAdminApp.ProfileOptions());
  // Only "gc summary" with format=json answers JSON, the form kGCScripts polls for. Every other
  // command renders the page.
  if (command == "gc summary" && r.FormValue("format") == "json") {
    std::string body;
    try {
      // dump throws on text that is not valid UTF-8, which yields a 500 with the error's text.
      body = nlohmann::json{{"Content", text}}.dump();
    } catch (const nlohmann::json::exception& e) {
      WriteText(w, 500, std::string(e.what()) + "\n");
      return;
    }
    w.Header().Set("Content-Type", "application/json");
    w.WriteHeader(200);
    (void)w.Write(body);
    return;
  }
  tmpl::Value data;
  data.set("Title", command);
  data.set("Content", std::move(text));
  // The polling script goes only onto the gc summary page.
  WritePage(w, kProf, command == "gc summary" ? kGCScripts : "", std::move(data));
}

void Healthcheck(http::ResponseWriter& w, http::Request&) {
  tmpl::List rows;
  // Each checker runs synchronously within the request, in the list's order. A failure gives a
  // "danger" row carrying its message.
  for (const auto& [name, checker] : toolbox::AdminCheckList) {
    if (Error err = checker->Check()) {
      rows.push_back(row({cell(name), cell(err.message()), cell("error")}, "danger"));
    } else {
      rows.push_back(row({cell(name), cell("OK"), cell("success")}, "success"));
    }
  }
  tmpl::Value data;
  data.set("Title", "Health Check");
  data.set("Fields", textList({"Name", "Message", "Status"}));
  data.set("Data", tmpl::Value(std::move(rows)));
  WritePage(w, kTable, "", std::move(data));
}

void Task(http::ResponseWriter& w, http::Request& r) {
  tmpl::Value data;
  data.set("Title", "Tasks");
  const std::string taskname = r.FormValue("taskname");
  // A named task runs now, synchronously, before the list is built, so the table below already
  // shows its status after the run.
  if (!taskname.empty()) {
    tmpl::Value message;
    auto it = toolbox::AdminTaskList.find(taskname);
    if (it == toolbox::AdminTaskList.end()) {
      message.set("Class", "bg-warning");
      message.set("Text", Sprintf("there's no task which named: %s", taskname));
    } else if (Error err = it->second->Run()) {
      message.set("Class", "bg-danger");
      message.set("Text", err.message());
    } else {
      // The line break is the page's own markup; the task's texts are escaped.
      message.set("Class", "bg-success");
      // Value::html marks the text as markup, so the template will not escape it. Both inserted
      // texts are therefore escaped here by hand.
      message.set("Text", tmpl::Value::html(Sprintf("%s run success,Now the Status is <br>%s", http::HTMLEscape(taskname),
                                                    http::HTMLEscape(it->second->GetStatus()))));
    }
    data.set("Message", std::move(message));
  }
  tmpl::List tasks;
  for (const auto& [name, task] : toolbox::AdminTaskList) {
    tmpl::Value t;
    t.set("Name", name);
    t.set("Spec", task->GetSpec());
    t.set("Status", task->GetStatus());
    // GetPrev's zero value prints as "never" through formatTime.
    t.set("Prev", formatTime(task->GetPrev()));
    tasks.push_back(std::move(t));
  }
  data.set("Tasks", tmpl::Value(std::move(tasks)));
  WritePage(w, kTasks, "", std::move(data));
}

}  // namespace tavro::admin
