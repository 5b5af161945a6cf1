// The monitor server as an operator's browser sees it: a real listener on loopback beside a
// registry served by App::Run, every page, and the start-up rules (address, logging, failure).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <regex>
#include <thread>

#include "tavro/admin.h"
#include "tavro/app.h"
#include "tavro/config.h"
#include "tavro/context/context.h"
#include "tavro/error.h"
#include "tavro/hooks.h"
#include "tavro/toolbox/healthcheck.h"
#include "tavro/toolbox/memory.h"
#include "tavro/toolbox/recorder.h"
#include "tavro/toolbox/task.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/http/test_client.h"
#include "tests/unit/monitor/monitor_support.h"
#include "tests/unit/router/log_capture.h"
#include "tests/unit/router/test_controllers.h"
#include "tests/support/free_port.h"

namespace {

using monitor_test::Request;
using tavro::zelAdminApp;
using tavro::http::testing::RawResponse;
using tavro::toolbox::AdminCheckList;
using tavro::toolbox::AdminTaskList;

// Counts matches by restarting each search one character past the last hit, so overlapping matches
// count: Count("aaa", "aa") is 2. An empty `what` matches at every position, so it yields
// text.size() + 1.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The text of an HTML-escaped value.
std::string Unescape(std::string s) {
  // Decodes one level of escaping. "&amp;" comes last so that "&amp;lt;" becomes "&lt;" and not
  // "<"; moving it earlier would decode twice.
  for (auto [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&#39;", "'"}, {"&#34;", "\""}, {"&amp;", "&"}}) {
    // The search resumes one past the replaced text, so a decoded character is never searched
    // again: "&amp;amp;" becomes "&amp;" and stays that way.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) s.replace(at, std::strlen(from), to);
  }
  return s;
}

using test_ports::FreePort;

// Runs an application's App::Run in a thread of its own and stops it at the end.
class Running {
 public:
  // The lambda reads app_ on the new thread. That works only because app_ is declared before
  // thread_ and so is set before the thread starts. Reordering the two members would let Run be
  // called through an empty pointer.
  explicit Running(std::shared_ptr<tavro::App> app) : app_(std::move(app)), thread_([this] { app_->Run(); }) {}
  // Stop comes before join so that the Run call on the thread can return. Joining first would
  // block the test at scope exit.
  ~Running() {
    app_->Stop();
    thread_.join();
  }
  int Port() const {
    // Polls every 10 ms, up to 500 times (about five seconds), until the app reports a bound port.
    // If it never binds, 0 comes back, and callers assert against that.
    for (int i = 0; i < 500 && app_->BoundHTTPPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return app_->BoundHTTPPort();
  }

 private:
  // Shared with the caller, so routes added to the app's Handlers before construction are the ones
  // Run serves.
  std::shared_ptr<tavro::App> app_;
  std::thread thread_;
};

// The monitor on an ephemeral loopback port, listing the routes of a fresh registry.
class Monitor : public ::testing::Test {
 protected:
  // Each test gets reset settings, a new app whose route registry the global monitor lists, and a
  // monitor on an ephemeral port. The port is read back after Run, so tests never hard-code it.
  void SetUp() override {
    // An empty Error converts to false, so this asserts that both registrations succeeded.
    ASSERT_FALSE(monitor_test::UseLoopbackSettings());
    app = tavro::NewApp();
    app->Server.Threads = 2;
    // The monitor reads the same registry the app serves. Routes added later in a test show up on
    // /qps and /listconf without restarting the monitor.
    zelAdminApp.SetRegistry(app->Handlers);
    // Profile files go to this test's temporary directory, which the profile tests inspect by file
    // name.
    zelAdminApp.SetProfileOptions({dir.path().string(), std::chrono::milliseconds(300)});
    zelAdminApp.Run();
    port = zelAdminApp.Port();
    ASSERT_GT(port, 0);
  }
  // zelAdminApp, the check list and the task list are globals shared by every test. They are
  // stopped and emptied here so that checkers, tasks or a registry from one test never show up in
  // the next.
  void TearDown() override {
    zelAdminApp.Stop();
    zelAdminApp.SetRegistry(nullptr);
    zelAdminApp.SetProfileOptions({});
    AdminCheckList.clear();
    AdminTaskList.clear();
  }

  // Captures log output for the whole test; dir is removed with the fixture, taking any profile
  // files with it.
  router_test::LogCapture logs;
  tavro::testing::TempDir dir;
  std::shared_ptr<tavro::App> app;
  int port = 0;
};

// Any path the monitor does not know, and any method, gets the start page with status 200.
TEST_F(Monitor, StartPageAnswersEveryUnknownPathAndEveryMethod) {
  for (const char* target : {"/", "/anything", "/qps/extra", "/assets/nothing.css"}) {
    RawResponse r = Request(port, target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_NE(r.body.find("<h2>Tavro Admin Dashboard</h2>"), std::string::npos) << target;
    EXPECT_NE(r.body.find("For detail usage please check our document:"), std::string::npos);
  }
  // DELETE on /qps still returns the statistics page, so the method plays no part in choosing a
  // page.
  EXPECT_NE(Request(port, "/qps", "DELETE").body.find("Requests statistics"), std::string::npos);
}

// The link check matches every src or href value that does not start with '#', so fragment links
// are skipped.
TEST_F(Monitor, FrameNavigatesAndLoadsOnlyItsOwnAssets) {
  const std::string page = Request(port, "/").body;
  EXPECT_NE(page.find("<title>Welcome to Tavro Admin Dashboard</title>"), std::string::npos);
  EXPECT_NE(page.find(R"(<a href="/prof?command=lookup%20threads">lookup threads</a>)"), std::string::npos);
  EXPECT_NE(page.find(R"(<a href="/prof?command=gc%20summary">gc summary</a>)"), std::string::npos);
  for (const char* link : {"/qps", "/healthcheck", "/task", "/listconf?command=conf", "/listconf?command=router",
                           "/listconf?command=filter"}) {
    EXPECT_NE(page.find(std::string("href=\"") + link + "\""), std::string::npos) << link;
  }
  // Every style sheet, script and image comes from the monitor itself, and answers.
  std::regex ref(R"re((?:src|href)="([^"#][^"]*)")re");
  // Only targets under /assets/ are fetched and counted; page links such as /qps are checked only
  // for a leading '/'.
  int assets = 0;
  for (std::sregex_iterator it(page.begin(), page.end(), ref), end; it != end; ++it) {
    std::string target = (*it)[1];
    // A leading '/' rules out a scheme or a relative path. Every reference must point back at the
    // monitor's own listener.
    ASSERT_EQ(target.front(), '/') << target;
    if (target.starts_with("/assets/")) {
      ++assets;
      RawResponse a = Request(port, target);
      EXPECT_EQ(a.status, 200) << target;
      EXPECT_GT(a.body.size(), 100u) << target;
    }
  }
  // Exactly seven asset references. Adding or dropping a style sheet or script on the page changes
  // this number.
  EXPECT_EQ(assets, 7);
  // Each row gives an asset path, a fragment expected in its Content-Type, and a fragment expected
  // in its body. The font row uses empty fragments, which find matches at position 0, so only its
  // status is checked.
  struct {
    const char* path;
    const char* type;
    const char* marker;
  } files[] = {
      {"/assets/bootstrap/css/bootstrap.min.css", "text/css", "Bootstrap v3.2.0"},
      {"/assets/jquery/jquery.min.js", "javascript", "jQuery v1.11.1"},
      {"/assets/datatables/jquery.dataTables.js", "javascript", "1.10.9"},
      {"/assets/bootstrap/fonts/glyphicons-halflings-regular.woff", "", ""},
  };
  for (const auto& f : files) {
    RawResponse a = Request(port, f.path);
    EXPECT_EQ(a.status, 200) << f.path;
    EXPECT_NE(std::string(a.header.Get("Content-Type")).find(f.type), std::string::npos) << f.path;
    EXPECT_NE(a.body.find(f.marker), std::string::npos) << f.path;
  }
}

// Routes are added before Running starts the app, and the app runs on its own thread while the
// monitor serves on its port.
TEST_F(Monitor, QPSCountsRequestsOfTheServedRegistry) {
  app->Handlers->Add("/article/:ident", std::make_shared<app::controllers::MainController>(), "get:Read");
  app->Handlers->Post("/api/upload", [](tavro::context::Context& ctx) { ctx.WriteString("stored"); });
  app->Handlers->Get("/echo/:name", [](tavro::context::Context& ctx) { ctx.WriteString("echo"); });
  // Destroyed at the end of the test, which stops the app and joins its thread.
  Running blog(app);
  const int blogPort = blog.Port();
  ASSERT_GT(blogPort, 0);
  EXPECT_EQ(Request(blogPort, "/article/a").status, 200);
  EXPECT_EQ(Request(blogPort, "/article/a").status, 200);
  EXPECT_EQ(Request(blogPort, "/api/upload", "POST").status, 200);
  // The percent-encoded target carries "<b>" into the recorded path. That path is used below to
  // show the page escapes it.
  EXPECT_EQ(Request(blogPort, "/echo/%3Cb%3Ebold").status, 200);
  // Waits until the recorder has taken in all four requests, so the counts read next are complete.
  tavro::toolbox::DefaultRecorder().WaitIdle();

  const std::string page = Request(port, "/qps").body;
  ASSERT_NE(page.find("<h2>Requests statistics</h2>"), std::string::npos);
  for (const char* title : {"requestUrl", "method", "times", "used", "max used", "min used", "avg used"}) {
    EXPECT_NE(page.find(std::string("<th>") + title + "</th>"), std::string::npos) << title;
  }
  // One row per path and method, the path padded to 50 and the count to 16 characters.
  std::regex rowRe("<tr><td>(/[^<]*)</td><td>([A-Z]+ *)</td><td>( [0-9]+ *)</td>"
                   "((?:<td data-order=\"[0-9]+\">[^<]+</td>){4})</tr>");
  // Keys are "METHOD path" with the padding trimmed, for example "GET /article/a".
  std::map<std::string, std::string> counts;
  for (std::sregex_iterator it(page.begin(), page.end(), rowRe), end; it != end; ++it) {
    std::string path = (*it)[1], method = (*it)[2], times = (*it)[3], cells = (*it)[4];
    // The padding is measured on the unescaped text. "/echo/<b>bold" is 13 characters padded to
    // 50, even though its escaped form on the page is longer.
    EXPECT_EQ(Unescape(path).size(), 50u) << path;
    // The method column is padded to 10 characters, for example "GET" plus seven spaces.
    EXPECT_EQ(method.size(), 10u);
    // The count column is 16 characters including its leading space, for example " 2" plus
    // fourteen spaces.
    EXPECT_EQ(times.size(), 16u);
    // Each of the four timing cells has a whole-number data-order value used as a sort key, and a
    // 16-character display value ending in a time unit.
    std::regex timeCell("<td data-order=\"([0-9]+)\">([0-9.]+(?:ns|us|ms|s|m|h) *)</td>");
    int n = 0;
    for (std::sregex_iterator c(cells.begin(), cells.end(), timeCell); c != std::sregex_iterator(); ++c, ++n) {
      EXPECT_EQ((*c)[2].str().size(), 16u);
      EXPECT_GT(std::stoll((*c)[1]), 0);
    }
    EXPECT_EQ(n, 4);
    // Only trailing spaces are trimmed. If a field were all spaces, find_last_not_of would return
    // npos, npos + 1 wraps to 0, and the whole field would be erased.
    path.erase(path.find_last_not_of(' ') + 1);
    method.erase(method.find_last_not_of(' ') + 1);
    times.erase(times.find_last_not_of(' ') + 1);
    counts[method + " " + path] = times;
  }
  // The leading space of the count column survives the trim, so two requests read as " 2".
  EXPECT_EQ(counts["GET /article/a"], " 2");
  EXPECT_EQ(counts["POST /api/upload"], " 1");
  // A path with markup shows as text.
  EXPECT_EQ(counts["GET /echo/&lt;b&gt;bold"], " 1");
  EXPECT_EQ(page.find("<b>bold"), std::string::npos);
}

// /prof without a command answers 200 with an empty body. An unknown command is echoed, escaped,
// as the page heading above an empty content block.
TEST_F(Monitor, ProfWithoutCommandIsEmptyAndUnknownCommandsShowNothing) {
  RawResponse empty = Request(port, "/prof");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");
  RawResponse unknown = Request(port, "/prof?command=%3Cscript%3Ealert(1)%3C/script%3E");
  EXPECT_NE(unknown.body.find("<h2>&lt;script&gt;alert(1)&lt;/script&gt;</h2>"), std::string::npos);
  EXPECT_NE(unknown.body.find("<pre id=\"content\"></pre>"), std::string::npos);
}

// Asks for the summary in JSON form.
TEST_F(Monitor, GCSummaryAsPageAndAsJSON) {
  RawResponse json = Request(port, "/prof?command=gc%20summary&format=json");
  EXPECT_EQ(json.status, 200);
  EXPECT_EQ(json.header.Get("Content-Type"), "application/json");
  // The raw-string regex matches a literal backslash followed by n inside the JSON string.
  // Alloc(Rate) may be "unknown" instead of a size.
  std::regex shape(R"re(\{"Content":"Alloc:[0-9.]+[BKMG] Sys:[0-9.]+[BKMG] Alloc\(Rate\):(?:[0-9.]+[BKMG]|unknown)/s\\n"\})re");
  EXPECT_TRUE(std::regex_match(json.body, shape)) << json.body;

  RawResponse page = Request(port, "/prof?command=gc%20summary");
  EXPECT_NE(page.body.find("<h2>gc summary</h2>"), std::string::npos);
  EXPECT_NE(page.body.find("Alloc:"), std::string::npos);
  // The page polls the JSON form every three seconds.
  EXPECT_NE(page.body.find("/prof?command=gc%20summary&format=json"), std::string::npos);
  // Only checks that "3000" appears somewhere on the page, as the polling interval.
  EXPECT_NE(page.body.find("3000"), std::string::npos);
  // Other pages carry no polling script.
  EXPECT_EQ(Request(port, "/prof?command=lookup%20block").body.find("format=json"), std::string::npos);
}

// The parked thread names itself and waits on the condition variable until done is set. The dump
// must therefore find it alive and blocked, with a known name.
TEST_F(Monitor, LookupThreadsDumpsTheStackOfEveryThread) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread parked([&] {
    pthread_setname_np(pthread_self(), "montest-park");
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
  });
  // Gives the parked thread time to set its name and start waiting before the dump is requested.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The dump interrupts every thread with a signal; this client's socket reads have a time-out,
  // which the kernel does not restart, so the client runs on a thread that blocks the signal.
  std::string body;
  // The client reads the dump into body. That is safe because body is read only after client.join.
  std::thread client([&] {
    sigset_t set;
    sigemptyset(&set);
    // Only this one signal is blocked, so the client is shielded only from the signal the dump
    // sends.
    sigaddset(&set, SIGRTMIN + 5);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    body = Request(port, "/prof?command=lookup%20threads").body;
  });
  // The client is joined before done is set, so the parked thread stays alive for the whole dump
  // and is released only afterwards.
  client.join();
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  parked.join();

  ASSERT_NE(body.find("<h2>lookup threads</h2>"), std::string::npos);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(body, m, std::regex("threads: total ([0-9]+)")));
  const size_t total = std::stoul(m[1]);
  // At least four threads: main, the monitor's two, and the parked one.
  EXPECT_GE(total, 4u);  // main, the monitor's two, the parked one
  // Each thread has exactly one "\nthread " header, so the header count must equal the reported
  // total.
  EXPECT_EQ(Count(body, "\nthread "), total);
  auto at = body.find("[montest-park]");
  ASSERT_NE(at, std::string::npos) << body;
  // The parked thread answered with frames of its own.
  auto next = body.find("\nthread ", at);
  // The parked thread's section runs from its name to the next thread header, or to the end of the
  // body if it is the last one.
  std::string section = body.substr(at, next == std::string::npos ? std::string::npos : next - at);
  EXPECT_NE(section.find("  #0 "), std::string::npos) << section;
  EXPECT_EQ(section.find("no answer"), std::string::npos);
}

// Each profile page says what it holds, or why it holds nothing. The heap page depends on the
// build; the resident-size line is expected either way.
TEST_F(Monitor, ReadableProfilesSayWhatTheyHold) {
  const std::string heap = Request(port, "/prof?command=lookup%20heap").body;
  if (tavro::toolbox::HeapProfilesAvailable()) {
    EXPECT_NE(heap.find("MALLOC:"), std::string::npos) << heap;  // the allocator's statistics
  } else {
    EXPECT_NE(heap.find("not available in this build"), std::string::npos);
  }
  EXPECT_NE(heap.find("VmRSS:"), std::string::npos);

  // The threadcreate page gives a total but states that creation sites are not recorded.
  const std::string created = Request(port, "/prof?command=lookup%20threadcreate").body;
  EXPECT_NE(created.find("threadcreate profile: total "), std::string::npos);
  EXPECT_NE(created.find("not recorded on this platform"), std::string::npos);

  // The block page says block profiles are unavailable but still carries a line mentioning
  // voluntary activity.
  const std::string block = Request(port, "/prof?command=lookup%20block").body;
  EXPECT_NE(block.find("block profile: not available on this platform"), std::string::npos);
  EXPECT_NE(block.find("voluntary"), std::string::npos);
}

// Profile files are named with the process id, for example cpu-<pid>.pprof and mem-<pid>.memprof,
// inside the fixture's temporary directory.
TEST_F(Monitor, ProfileFilesAreWrittenOrTheFailureIsShown) {
  const std::string pid = std::to_string(::getpid());
  const std::string cpu = Request(port, "/prof?command=get%20cpuprof").body;
  const std::string mem = Request(port, "/prof?command=get%20memprof").body;
  // Which outcome to expect depends on whether this build has CPU profiling.
  if (tavro::toolbox::CPUProfilesAvailable()) {
    EXPECT_NE(cpu.find("create cpu profile cpu-" + pid + ".pprof \n"), std::string::npos) << cpu;
    EXPECT_NE(cpu.find("google-pprof "), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir / ("cpu-" + pid + ".pprof")));
    EXPECT_NE(mem.find("create heap profile mem-" + pid + ".memprof \n"), std::string::npos) << mem;
    EXPECT_TRUE(std::filesystem::exists(dir / ("mem-" + pid + ".memprof")));
  } else {
    EXPECT_NE(cpu.find("Could not enable CPU profiling: CPU profiles are not available in this build"),
              std::string::npos);
    EXPECT_NE(mem.find("not available in this build"), std::string::npos);
  }

  // A folder that cannot hold the files: the page says so and the process serves on.
  zelAdminApp.SetProfileOptions({(dir / "missing/folder"), std::chrono::milliseconds(100)});
  // Pointing the output at a folder that does not exist makes the CPU profile request report why
  // it could not start, instead of failing the request.
  EXPECT_NE(Request(port, "/prof?command=get%20cpuprof").body.find("Could not enable CPU profiling: "), std::string::npos);
  const std::string failed = Request(port, "/prof?command=get%20memprof").body;
  // The heap message carries the system error text, which only appears when heap profiles are
  // built in.
  if (tavro::toolbox::HeapProfilesAvailable()) {
    EXPECT_NE(failed.find("create file mem-" + pid + ".memprof error No such file or directory"), std::string::npos)
        << failed;
  }
  // The monitor keeps answering after both failures.
  EXPECT_EQ(Request(port, "/").status, 200);
}

// A checker that passes when built with an empty string, and otherwise fails with that string as
// its message.
class Checker : public tavro::toolbox::HealthChecker {
 public:
  explicit Checker(std::string failure) : failure_(std::move(failure)) {}
  // An empty failure yields a default Error, which the page shows as success; anything else
  // becomes the error text.
  tavro::Error Check() override { return failure_.empty() ? tavro::Error() : tavro::Error(failure_); }

 private:
  std::string failure_;
};

// Before any checker is added the table has no rows. The failing checker's message shows with its
// angle brackets escaped.
TEST_F(Monitor, HealthcheckRunsEveryChecker) {
  EXPECT_EQ(Count(Request(port, "/healthcheck").body, "<tr class="), 0u);
  tavro::toolbox::AddHealthCheck("database", std::make_shared<Checker>(""));
  tavro::toolbox::AddHealthCheck("disk", std::make_shared<Checker>("disk <full>"));
  const std::string page = Request(port, "/healthcheck").body;
  EXPECT_NE(page.find("<h2>Health Check</h2>"), std::string::npos);
  EXPECT_NE(page.find("<th>Name</th><th>Message</th><th>Status</th>"), std::string::npos);
  EXPECT_NE(page.find("<tr class=\"success\"><td>database</td><td>OK</td><td>success</td></tr>"), std::string::npos);
  EXPECT_NE(page.find("<tr class=\"danger\"><td>disk</td><td>disk &lt;full&gt;</td><td>error</td></tr>"),
            std::string::npos)
      << page;
}

// A task with a fixed spec and a status that embeds the run count in angle brackets, so the task
// page's escaping can be checked.
class NightlyTask : public tavro::toolbox::Tasker {
 public:
  explicit NightlyTask(bool fail) : fail_(fail) {}
  tavro::Error Run() override {
    // Counts every call, so tests can tell whether a request ran the task.
    ++runs;
    return fail_ ? tavro::Error("backup <failed>") : tavro::Error();
  }
  std::string GetSpec() const override { return "0 0 3 * * *"; }
  std::string GetStatus() const override { return "ran <" + std::to_string(runs) + "> times"; }
  // Returns a default time point, which is all the Last Time column gets.
  std::chrono::system_clock::time_point GetPrev() const override { return {}; }
  // Public so tests can read it after a request returns.
  int runs = 0;

 private:
  bool fail_;
};

// Naming an unknown task gives a warning with its apostrophe escaped as &#39;. The header row
// still shows, with no data cells.
TEST_F(Monitor, TasksAreListedAndRunOnDemand) {
  const std::string none = Request(port, "/task?taskname=nightly").body;
  EXPECT_NE(none.find("<h2>Tasks</h2>"), std::string::npos);
  EXPECT_NE(none.find("<p class=\"message bg-warning\">there&#39;s no task which named: nightly</p>"),
            std::string::npos)
      << none;
  EXPECT_EQ(Count(none, "<td>"), 0u);
  EXPECT_NE(none.find("<th>Task Name</th><th>Task Spec</th><th>Task Status</th><th>Last Time</th><th></th>"),
            std::string::npos);

  auto nightly = std::make_shared<NightlyTask>(false);
  tavro::toolbox::AddTask("nightly", nightly);
  tavro::toolbox::AddTask("backup", std::make_shared<NightlyTask>(true));
  // Without taskname the page only lists tasks: no message, and nothing runs, so the status still
  // shows 0.
  const std::string listed = Request(port, "/task").body;
  EXPECT_EQ(listed.find("class=\"message"), std::string::npos);
  EXPECT_NE(listed.find("<td>nightly</td><td>0 0 3 * * *</td><td>ran &lt;0&gt; times</td>"), std::string::npos);
  EXPECT_NE(listed.find("href=\"/task?taskname=nightly\""), std::string::npos);

  // Naming a task runs it once during the request and reports the status read after the run.
  const std::string ran = Request(port, "/task?taskname=nightly").body;
  EXPECT_EQ(nightly->runs, 1);
  EXPECT_NE(ran.find("<p class=\"message bg-success\">nightly run success,Now the Status is <br>ran &lt;1&gt; times</p>"),
            std::string::npos)
      << ran;
  // A failing task's error text is shown escaped in the danger message.
  const std::string failed = Request(port, "/task?taskname=backup").body;
  EXPECT_NE(failed.find("<p class=\"message bg-danger\">backup &lt;failed&gt;</p>"), std::string::npos) << failed;
}

// Only the exact lower-case commands are accepted. A missing command, an unknown one and "CONF"
// all get the same plain-text refusal.
TEST_F(Monitor, ListConfRejectsOtherCommands) {
  for (const char* target : {"/listconf", "/listconf?command=x", "/listconf?command=CONF"}) {
    RawResponse r = Request(port, target);
    EXPECT_EQ(r.body, "command not support") << target;
    EXPECT_EQ(r.header.Get("Content-Type"), "text/plain; charset=utf-8");
  }
}

// The two secret settings are replaced by "******" and never appear on the page. Other values,
// such as GodDamnFlag, are shown escaped.
TEST_F(Monitor, ListConfShowsEverySettingSortedWithSecretsMasked) {
  tavro::BConfig.WebConfig.XSRFKey = "xsrf-secret-value";
  tavro::BConfig.WebConfig.Session.SessionProviderConfig = "password=provider-secret";
  tavro::BConfig.GodDamnFlag = "<flag>";
  const std::string page = Request(port, "/listconf?command=conf").body;
  EXPECT_NE(page.find("<h2>Configurations</h2>"), std::string::npos);
  EXPECT_EQ(page.find("xsrf-secret-value"), std::string::npos);
  EXPECT_EQ(page.find("provider-secret"), std::string::npos);

  // One key=value line per entry, each after an empty line.
  const auto from = page.find("<pre>") + 5, to = page.find("</pre>");
  // Both tags must be present, in order, for the slice below to make sense.
  ASSERT_LT(from, to);
  const std::string pre = page.substr(from, to - from);
  std::vector<std::string> keys;
  std::map<std::string, std::string> values;
  size_t at = 0;
  // Each entry is a newline, the entry text, and a newline, and the next entry starts with another
  // newline. "\nA=1\n\nB=2\n" is parsed as A=1 at 0..4, then B=2 at 5..9, ending at size 10.
  while (at < pre.size()) {
    ASSERT_EQ(pre[at], '\n') << pre.substr(at);
    auto end = pre.find('\n', at + 1);
    ASSERT_NE(end, std::string::npos);
    std::string entry = pre.substr(at + 1, end - at - 1);
    auto eq = entry.find('=');
    // The key is split at the first '=', so values may themselves contain '='.
    ASSERT_NE(eq, std::string::npos) << entry;
    keys.push_back(entry.substr(0, eq));
    values[keys.back()] = entry.substr(eq + 1);
    at = end + 1;
  }
  // Sorted by plain std::string comparison, so the order is byte-wise.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // Every leaf field of the record (12 + Listen 19 + WebConfig 13 + Session 12 + Log 4), plus two.
  EXPECT_EQ(keys.size(), 62u);
  EXPECT_EQ(values["BConfig.Listen.ListenTCP4"], "false");
  EXPECT_EQ(values["BConfig.WebConfig.XSRFKey"], "******");
  EXPECT_EQ(values["BConfig.WebConfig.Session.SessionProviderConfig"], "******");
  // AdminPort reads 0 because UseLoopbackSettings set it. HTTPSPort, which that helper leaves
  // alone, shows the value from a fresh Config.
  EXPECT_EQ(values["BConfig.Listen.AdminPort"], "0");
  EXPECT_EQ(values["BConfig.Listen.HTTPSPort"], "20443");
  EXPECT_EQ(values["BConfig.WebConfig.Session.SessionOn"], "false");
  EXPECT_EQ(values["BConfig.Log.Outputs"], "map[console:]");
  EXPECT_EQ(values["BConfig.WebConfig.StaticExtensionsToGzip"], "[.css .js]");
  EXPECT_EQ(values["BConfig.GodDamnFlag"], "&lt;flag&gt;");
  EXPECT_EQ(values["AppConfigProvider"], "ini");
  EXPECT_TRUE(values.count("AppConfigPath"));
  EXPECT_TRUE(values.count("BConfig.RecoverFunc"));
}

// "get:Read;post:Create" maps two methods to controller methods. Add without a mapping lists as
// map[]. A function route lists its method mapped to itself, with no controller.
TEST_F(Monitor, ListConfWalksTheRouteTrees) {
  app->Handlers->Add("/article/:ident", std::make_shared<app::controllers::MainController>(), "get:Read;post:Create");
  app->Handlers->Add("/", std::make_shared<app::controllers::MainController>());
  app->Handlers->Get("/api/health", [](tavro::context::Context&) {});
  const std::string page = Request(port, "/listconf?command=router").body;
  EXPECT_NE(page.find("<h2>Routers</h2>"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"panel-heading\">GET</div>"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"panel-heading\">POST</div>"), std::string::npos);
  EXPECT_NE(page.find("<th>Router Pattern</th><th>Methods</th><th>Controller</th>"), std::string::npos);
  EXPECT_NE(page.find("<tr><td>/article/:ident</td><td>map[GET:Read POST:Create]</td><td>controllers.MainController</td></tr>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<tr><td>/api/health</td><td>map[GET:GET]</td><td></td></tr>"), std::string::npos);
  EXPECT_NE(page.find("<tr><td>/</td><td>map[]</td><td>controllers.MainController</td></tr>"), std::string::npos);
  // Depth first: the fixed children (/api, /article) come before the root's own route.
  auto get = page.find("panel-heading\">GET");
  EXPECT_LT(page.find("/api/health", get), page.find("<td>/</td>", get));
}

// With no filters the page has a heading and no panels. One BeforeRouter filter adds exactly one
// "Before Router" panel.
TEST_F(Monitor, ListConfListsFiltersByPosition) {
  const std::string none = Request(port, "/listconf?command=filter").body;
  EXPECT_NE(none.find("<h2>Filters</h2>"), std::string::npos);
  EXPECT_EQ(none.find("panel-heading"), std::string::npos);
  // InsertFilter returns an Error; false means the filter was added.
  ASSERT_FALSE(app->Handlers->InsertFilter("/admin/*", tavro::BeforeRouter, [](tavro::context::Context&) {}));
  const std::string one = Request(port, "/listconf?command=filter").body;
  EXPECT_NE(one.find("<div class=\"panel-heading\">Before Router</div>"), std::string::npos);
  EXPECT_NE(one.find("<th>Router Pattern</th><th>Filter Function</th>"), std::string::npos);
  EXPECT_NE(one.find("<tr><td>/admin/*</td><td>"), std::string::npos) << one;
  EXPECT_EQ(Count(one, "panel-heading"), 1u);
}

// AdminHosts is split on commas and runs of spaces, as the mixed separators show. Loopback
// addresses, "localhost" with any case, port or trailing dot, and the listed names are accepted.
// Names that only start with an accepted one, other addresses, unbracketed IPv6, bad ports and an
// empty host get 421.
TEST_F(Monitor, AnswersOnlyToItsOwnNames) {
  tavro::BConfig.Listen.AdminHosts = "monitor.internal, ops.example  [fd00::7]";
  struct {
    const char* host;
    int status;
  } cases[] = {
      {"127.0.0.1", 200},
      {"127.0.0.1:28088", 200},
      {"127.255.3.4:80", 200},
      {"localhost", 200},
      {"LocalHost:1", 200},
      {"localhost.", 200},
      {"[::1]", 200},
      {"[::1]:28088", 200},
      {"[0:0::1]:9", 200},
      {"monitor.internal", 200},  // listed
      {"MONITOR.internal:8443", 200},
      {"ops.example", 200},
      {"[fd00::7]:80", 200},
      {"evil.example", 421},  // a name that resolves here (DNS rebinding)
      {"evil.example:28088", 421},
      {"127.0.0.1.evil.example", 421},
      {"localhost.evil.example", 421},
      {"monitor.internal.evil.example", 421},
      {"10.1.2.3", 421},
      {"[::2]", 421},
      {"::1", 421},
      {"[::1", 421},
      {"127.0.0.1:http", 421},
      {"127.0.0.1:1:2", 421},
      {"2130706433", 421},
      {"", 421},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    // Passing a Host line stops Request from adding its default loopback Host.
    RawResponse r = Request(port, "/qps", "GET", std::string("Host: ") + c.host + "\r\n");
    EXPECT_EQ(r.status, c.status);
    // Refusals are plain text naming AdminHosts and never include the requested page.
    if (c.status == 421) {
      EXPECT_EQ(r.body.find("Requests statistics"), std::string::npos);
      EXPECT_EQ(r.header.Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_NE(r.body.find("AdminHosts"), std::string::npos) << r.body;
    }
  }
  // The host of an address the operator gave the monitor is one of its names.
  EXPECT_EQ(Request(port, "/", "GET", "Host: 10.1.2.3:9999\r\n").status, 421);
  // The address is read from the settings at request time, so changing AdminAddr after start makes
  // its host accepted at once.
  tavro::BConfig.Listen.AdminAddr = "10.1.2.3:9999";
  EXPECT_EQ(Request(port, "/", "GET", "Host: 10.1.2.3:9999\r\n").status, 200);
}

TEST_F(Monitor, RefusesWhatABrowserMarksAsAnotherSite) {
  tavro::BConfig.Listen.AdminHosts = "monitor.internal";
  const std::string self = "http://127.0.0.1:" + std::to_string(port);
  struct {
    std::string headers;
    int status;
  } cases[] = {
      {"", 200},  // no browser marks: curl, scrapers
      {"Sec-Fetch-Site: same-origin\r\n", 200},
      {"Sec-Fetch-Site: none\r\n", 200},  // typed or bookmarked
      {"Sec-Fetch-Site: same-origin\r\nOrigin: " + self + "\r\n", 200},
      {"Origin: http://localhost\r\n", 200},
      {"Origin: https://monitor.internal:8443\r\n", 200},
      {"Sec-Fetch-Site: cross-site\r\n", 403},
      {"Sec-Fetch-Site: same-site\r\n", 403},
      {"Sec-Fetch-Site: CROSS-SITE\r\n", 403},
      {"Sec-Fetch-Site: something-new\r\n", 403},
      {"Sec-Fetch-Site: \r\n", 403},
      {"Sec-Fetch-Site: none\r\nSec-Fetch-Site: cross-site\r\n", 403},
      {"Origin: null\r\n", 403},
      {"Origin: http://evil.example\r\n", 403},
      {"Origin: http://127.0.0.1.evil.example\r\n", 403},
      {"Origin: " + self + "/qps\r\n", 403},
      {"Origin: file://\r\n", 403},
      {"Origin: \r\n", 403},
      {"Sec-Fetch-Site: same-origin\r\nOrigin: http://evil.example\r\n", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    RawResponse r = Request(port, "/healthcheck", "GET", c.headers);
    EXPECT_EQ(r.status, c.status);
    // Refusals carry nosniff and none of the page content.
    if (c.status == 403) {
      EXPECT_EQ(r.body.find("Health Check"), std::string::npos);
      EXPECT_EQ(r.header.Get("X-Content-Type-Options"), "nosniff");
    }
  }
}

// Refused requests must have no side effects: the task does not run and no profile file is
// created, whatever the method.
TEST_F(Monitor, RefusedRequestsRunNoTaskAndNoProfile) {
  auto nightly = std::make_shared<NightlyTask>(false);
  tavro::toolbox::AddTask("nightly", nightly);
  const std::string pid = std::to_string(::getpid());
  const std::string refused[] = {
      "Host: evil.example\r\n",
      "Sec-Fetch-Site: cross-site\r\n",
      "Sec-Fetch-Site: same-site\r\n",
      "Origin: null\r\n",
      "Origin: http://evil.example\r\n",
  };
  for (const auto& headers : refused) {
    SCOPED_TRACE(headers);
    // Refusals by host and refusals by header use different statuses (421 and 403), so only "at
    // least 400" is checked.
    EXPECT_GE(Request(port, "/task?taskname=nightly", "GET", headers).status, 400);
    EXPECT_GE(Request(port, "/prof?command=get%20memprof", "POST", headers).status, 400);
    EXPECT_GE(Request(port, "/prof?command=get%20cpuprof", "GET", headers).status, 400);
  }
  EXPECT_EQ(nightly->runs, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / ("mem-" + pid + ".memprof")));
  EXPECT_FALSE(std::filesystem::exists(dir / ("cpu-" + pid + ".pprof")));
  // The same requests from the monitor's own page run.
  EXPECT_EQ(Request(port, "/task?taskname=nightly", "GET", "Sec-Fetch-Site: same-origin\r\n").status, 200);
  EXPECT_EQ(nightly->runs, 1);
}

// Start-up rules, without the fixture's listener.
class MonitorStart : public ::testing::Test {
 protected:
  // Only a fresh Config, without the loopback helper, so each test sets just the listener fields
  // it needs.
  void SetUp() override { tavro::BConfig = tavro::Config(); }
  // Stops the global monitor that registerAdmin may have started, so the next test can bind again.
  void TearDown() override { zelAdminApp.Stop(); }
  router_test::LogCapture logs;
};

TEST_F(MonitorStart, WithoutAnAddressItListensOnLoopbackOnly) {
  // A port known to be free, so the expected log line and bound port can be written out in
  // advance.
  const int free = FreePort();
  tavro::BConfig.Listen.AdminPort = free;
  // registerAdmin returns an Error; false means start-up went on.
  ASSERT_FALSE(tavro::registerAdmin());
  EXPECT_EQ(zelAdminApp.Port(), free);
  EXPECT_TRUE(logs.Contains("Admin server Running on 127.0.0.1:" + std::to_string(free))) << logs.All();
  EXPECT_FALSE(logs.Contains("no login"));
  EXPECT_EQ(Request(free, "/healthcheck").status, 200);
}

TEST_F(MonitorStart, AnExplicitAddressIsHonouredWithAWarning) {
  tavro::BConfig.Listen.AdminAddr = "127.0.0.1:0";
  tavro::BConfig.Listen.AdminPort = 0;
  // Port 0 in an explicit address lets the system choose a port, and Port reports the chosen one.
  ASSERT_FALSE(tavro::registerAdmin());
  ASSERT_GT(zelAdminApp.Port(), 0);
  // The line names the port the system chose.
  EXPECT_TRUE(logs.Contains("Admin server Running on 127.0.0.1:" + std::to_string(zelAdminApp.Port()))) << logs.All();
  EXPECT_TRUE(logs.Contains("the monitor server has no login")) << logs.All();
}

// With neither a port nor an address, the monitor logs a critical "[C]" line naming AdminPort 0
// and does not listen. registerAdmin still reports no error, so the application starts anyway.
TEST_F(MonitorStart, WithoutAPortOrAnAddressTheMonitorStaysDown) {
  tavro::BConfig.Listen.AdminPort = 0;
  ASSERT_FALSE(tavro::registerAdmin());  // the start-up goes on
  EXPECT_EQ(zelAdminApp.Port(), 0);
  bool logged = false;
  for (const auto& m : logs.Messages()) {
    if (m.find("[C] ") != std::string::npos && m.find("Admin ListenAndServe: ") != std::string::npos &&
        m.find("AdminPort is 0") != std::string::npos) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged) << logs.All();
  EXPECT_FALSE(logs.Contains("Admin server Running"));
}

TEST_F(MonitorStart, ListenFailureIsLoggedAndLeavesTheMonitorDown) {
  // Occupies a loopback port. Binding to port 0 lets the kernel choose, getsockname reads the
  // choice back, and listen keeps the port in use while the monitor tries it.
  int busy = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(busy, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len);
  // sin_port is in network byte order, so ntohs gives the number the setting expects.
  tavro::BConfig.Listen.AdminPort = ntohs(a.sin_port);

  // The bind failure is logged as a critical line with the system error and the process id, and
  // registerAdmin still returns no error.
  ASSERT_FALSE(tavro::registerAdmin());  // the start-up goes on
  EXPECT_EQ(zelAdminApp.Port(), 0);
  bool logged = false;
  for (const auto& m : logs.Messages()) {
    if (m.find("[C] ") != std::string::npos && m.find("Admin ListenAndServe: ") != std::string::npos &&
        m.find("address already in use") != std::string::npos && m.find(std::to_string(::getpid())) != std::string::npos) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged) << logs.All();
  EXPECT_FALSE(logs.Contains("Admin server Running"));
  ::close(busy);
}

// With EnableAdmin false, nothing is bound even though an address is set, and no running line is
// logged.
TEST_F(MonitorStart, DisabledMonitorDoesNotListen) {
  tavro::BConfig.Listen.EnableAdmin = false;
  tavro::BConfig.Listen.AdminAddr = "127.0.0.1:0";
  ASSERT_FALSE(tavro::registerAdmin());
  EXPECT_EQ(zelAdminApp.Port(), 0);
  EXPECT_FALSE(logs.Contains("Admin server Running"));
}

}  // namespace
