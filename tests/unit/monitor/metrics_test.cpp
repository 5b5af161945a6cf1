// "/metrics" as a scraper sees it: a real monitor listener beside a served registry, scraped over
// HTTP and read by a strict parser of the exposition format; plus the counting underneath.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <limits>
#include <stdexcept>
#include <thread>

#include "tavro/admin.h"
#include "tavro/app.h"
#include "tavro/config.h"
#include "tavro/context/context.h"
#include "tavro/error.h"
#include "tavro/hooks.h"
#include "tavro/toolbox/exposition.h"
#include "tavro/toolbox/metrics.h"
#include "tests/support/prometheus_text.h"
#include "tests/unit/http/test_client.h"
#include "tests/unit/monitor/monitor_support.h"
#include "tests/unit/router/log_capture.h"
#include "tests/unit/router/test_controllers.h"

namespace {

using monitor_test::Request;
using tavro::zelAdminApp;
using tavro::http::testing::RawResponse;
using tavro::testing::PrometheusText;
using tavro::toolbox::RequestMetrics;

// Ends each problem with a newline so that a failure message lists one problem per line; an empty
// list gives an empty string.
std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

// The blog's registry served by App::Run, and the monitor, both on ephemeral loopback ports.
class Metrics : public ::testing::Test {
 protected:
  // Every test gets a fresh app with four server threads. The monitor is started here and must
  // report a bound port, since every scrape goes to that port.
  void SetUp() override {
    ASSERT_FALSE(monitor_test::UseLoopbackSettings());
    app = tavro::NewApp();
    app->Server.Threads = 4;
    zelAdminApp.Run();
    monitorPort = zelAdminApp.Port();
    ASSERT_GT(monitorPort, 0);
  }
  // The blog is stopped only if StartBlog ran. Stop comes before join because Run blocks its
  // thread until stopped.
  void TearDown() override {
    if (blogThread.joinable()) {
      app->Stop();
      blogThread.join();
    }
    zelAdminApp.Stop();
  }
  // Starts serving the registry once its routes are in.
  int StartBlog() {
    // Run blocks, so it gets its own thread. The loop polls every 10 ms for up to 500 tries, about
    // five seconds. A port of 0 means it never bound, and callers assert against that.
    blogThread = std::thread([this] { app->Run(); });
    for (int i = 0; i < 500 && app->BoundHTTPPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return app->BoundHTTPPort();
  }
  // Scrapes the monitor and insists the answer is a valid document.
  PrometheusText Scrape() {
    RawResponse r = Request(monitorPort, "/metrics");
    // EXPECT rather than ASSERT lets a bad answer be reported while the parsed document is still
    // returned to the caller.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(std::string(r.header.Get("Content-Type")), "text/plain; version=0.0.4; charset=utf-8");
    PrometheusText doc(r.body);
    EXPECT_TRUE(doc.Problems().empty()) << Joined(doc.Problems()) << "\n" << r.body;
    return doc;
  }

  router_test::LogCapture logs;
  std::shared_ptr<tavro::App> app;
  std::thread blogThread;
  int monitorPort = 0;
};

// Routes are added before StartBlog, because serving begins only once they are in.
TEST_F(Metrics, CountsRequestsByRoutePatternMethodAndStatus) {
  app->Handlers->Add("/article/:ident", std::make_shared<app::controllers::MainController>(), "get:Read");
  app->Handlers->Post("/api/upload", [](tavro::context::Context& ctx) { ctx.WriteString("stored"); });
  app->Handlers->Get("/broken", [](tavro::context::Context&) { throw std::runtime_error("broken on purpose"); });
  const int blog = StartBlog();
  ASSERT_GT(blog, 0);
  // Counts are compared as differences from this scrape, so series left behind by earlier tests in
  // the same process do not change the result.
  const PrometheusText before = Scrape();

  struct Case {
    const char* target;
    const char* method;
    int status;
  };
  // The cases cover three paths to one pattern (one of them percent-encoded), a path no route
  // matches, a handler that throws, and a method the server does not know.
  for (Case c : std::initializer_list<Case>{{"/article/a", "GET", 200},
                                            {"/article/b", "GET", 200},
                                            {"/article/%3Cb%3E", "GET", 200},
                                            {"/api/upload", "POST", 200},
                                            {"/no/such/page", "GET", 404},
                                            {"/broken", "GET", 500},
                                            {"/article/a", "BREW", 405}}) {
    EXPECT_EQ(Request(blog, c.target, c.method).status, c.status) << c.method << " " << c.target;
  }
  const PrometheusText after = Scrape();

  struct Want {
    std::map<std::string, std::string> labels;
    double added;
  };
  // The three article requests collapse into one series that grows by 3. Both the unmatched path
  // and the unknown method are counted under route "(none)", and "BREW" is recorded as "OTHER".
  for (const Want& w : std::initializer_list<Want>{
           {{{"route", "/article/:ident"}, {"method", "GET"}, {"status", "200"}}, 3},
           {{{"route", "/api/upload"}, {"method", "POST"}, {"status", "200"}}, 1},
           {{{"route", "(none)"}, {"method", "GET"}, {"status", "404"}}, 1},
           {{{"route", "/broken"}, {"method", "GET"}, {"status", "500"}}, 1},
           {{{"route", "(none)"}, {"method", "OTHER"}, {"status", "405"}}, 1}}) {
    EXPECT_EQ(after.ValueOr0("tavro_http_requests_total", w.labels) -
                  before.ValueOr0("tavro_http_requests_total", w.labels),
              w.added)
        << w.labels.at("route") << " " << w.labels.at("status");
  }
  // Paths never become labels: only patterns do.
  for (const auto& s : after.Families().at("tavro_http_requests_total").samples) {
    // Checks every series of the counter family, so a concrete path leaking into any label fails
    // here.
    EXPECT_EQ(s.labels.at("route").find("/article/a"), std::string::npos);
  }

  // The histogram of a route counts what its counter counts, and its time sum grew.
  const std::map<std::string, std::string> route{{"route", "/article/:ident"}};
  // The histogram's count for the pattern must grow by the same 3 as its counter, which shows that
  // both are fed by the same requests.
  EXPECT_EQ(after.ValueOr0("tavro_http_request_duration_seconds_count", route) -
                before.ValueOr0("tavro_http_request_duration_seconds_count", route),
            3);
  EXPECT_GT(after.ValueOr0("tavro_http_request_duration_seconds_sum", route),
            before.ValueOr0("tavro_http_request_duration_seconds_sum", route));
  EXPECT_EQ(after.Families().at("tavro_http_request_duration_seconds").type, "histogram");
  EXPECT_EQ(after.Families().at("tavro_http_requests_in_flight").type, "gauge");
}

// A promise handshake holds one request inside its handler: the handler signals that it has
// entered, then waits until the test releases it.
TEST_F(Metrics, InFlightGaugeFollowsRequestsInProgress) {
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  app->Handlers->Get("/slow", [&](tavro::context::Context& ctx) {
    entered.set_value();
    released.wait();
    ctx.WriteString("done");
  });
  const int blog = StartBlog();
  ASSERT_GT(blog, 0);
  // The gauge is read as a baseline rather than assumed to be zero, and each later check is made
  // relative to it.
  const double idle = Scrape().ValueOr0("tavro_http_requests_in_flight");

  // The request runs on another thread because it cannot return until the handler is released
  // below.
  std::future<int> slow = std::async(std::launch::async, [&] { return Request(blog, "/slow").status; });
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // While the handler is parked, exactly one more request is in progress than at idle.
  EXPECT_EQ(Scrape().ValueOr0("tavro_http_requests_in_flight"), idle + 1);
  // Release must come before slow.get(); otherwise the test would wait on a handler that never
  // returns.
  release.set_value();
  EXPECT_EQ(slow.get(), 200);
  // Once the response is back, the gauge must return to its idle value.
  EXPECT_EQ(Scrape().ValueOr0("tavro_http_requests_in_flight"), idle);
}

// Only the monitor is needed here; no blog is started. Resident memory must exceed 1 << 20, which
// is 1,048,576 bytes.
TEST_F(Metrics, ProcessFiguresFollowTheProcess) {
  const PrometheusText before = Scrape();
  EXPECT_GT(before.ValueOr0("process_resident_memory_bytes"), 1 << 20);
  EXPECT_GT(before.ValueOr0("process_max_fds"), 0);
  std::vector<int> opened;
  // The 16 descriptors stay open across the second scrape and are closed only after it, so the
  // open-fd count must rise by at least 16.
  for (int i = 0; i < 16; ++i) opened.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const PrometheusText after = Scrape();
  for (int fd : opened) ::close(fd);
  EXPECT_GE(after.ValueOr0("process_open_fds") - before.ValueOr0("process_open_fds"), 16);
  EXPECT_GE(after.ValueOr0("process_cpu_seconds_total"), before.ValueOr0("process_cpu_seconds_total"));
}

// The route is unique to this test, so absolute values are checked, not differences.
TEST_F(Metrics, NothingIsCountedWhileTheMonitorIsOff) {
  app->Handlers->Get("/quiet", [](tavro::context::Context& ctx) { ctx.WriteString("quiet"); });
  const int blog = StartBlog();
  ASSERT_GT(blog, 0);
  const std::map<std::string, std::string> quiet{{"route", "/quiet"}};
  // Only the first request runs with admin off. Turning it back on before scraping makes the zero
  // show that request was never counted, and the second request shows counting resumes at 1.
  tavro::BConfig.Listen.EnableAdmin = false;
  EXPECT_EQ(Request(blog, "/quiet").status, 200);
  tavro::BConfig.Listen.EnableAdmin = true;
  EXPECT_EQ(Scrape().ValueOr0("tavro_http_requests_total", quiet), 0);
  EXPECT_EQ(Request(blog, "/quiet").status, 200);
  EXPECT_EQ(Scrape().ValueOr0("tavro_http_requests_total", quiet), 1);
}

// The counting underneath, without a network.

TEST(RequestMetricsTest, ConcurrentCountingLosesNothing) {
  // There are 4 threads of 20000 observations each, 80000 in all. Routes alternate with the parity
  // of i, and status is 200 for even t and 200 + 104 = 304 for odd t, giving two routes times two
  // statuses.
  RequestMetrics m;
  constexpr int kThreads = 4, kEach = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&m, t] {
      for (int i = 0; i < kEach; ++i) {
        m.Observe(i % 2 ? "/a/:id" : "/b", "GET", 200 + (t % 2) * 104, std::chrono::microseconds(i % 3000));
      }
    });
  }
  for (auto& t : threads) t.join();
  uint64_t total = 0;
  // Summing the counts over all series must give the full 80000. A lost concurrent update would
  // make the total smaller.
  for (const auto& s : m.Snapshot()) total += s.Count();
  EXPECT_EQ(total, uint64_t{kThreads} * kEach);
  EXPECT_EQ(m.Snapshot().size(), 4u);  // two routes times two statuses
}

// 500 µs lands in the first bucket, so a bucket's bound is inclusive, and anything above every
// bound goes to the last bucket. "BREW" becomes "OTHER" and status 1234 becomes 0, which leaves
// three series.
TEST(RequestMetricsTest, BucketsSplitAtTheirUpperBoundsAndLabelsAreBounded) {
  RequestMetrics m;
  using std::chrono::microseconds;
  m.Observe("/r", "GET", 200, microseconds(500));   // exactly the first bound: first bucket
  m.Observe("/r", "GET", 200, microseconds(501));   // just above it: second bucket
  m.Observe("/r", "GET", 200, std::chrono::seconds(11));  // above every bound
  m.Observe("/r", "BREW", 200, microseconds(1));
  m.Observe("/r", "GET", 1234, microseconds(1));
  const auto all = m.Snapshot();
  ASSERT_EQ(all.size(), 3u);
  // Sorted by route, method, status: GET 0, GET 200, OTHER 200.
  EXPECT_EQ(all[0].Method, "GET");
  EXPECT_EQ(all[0].Status, 0);
  EXPECT_EQ(all[2].Method, "OTHER");
  const auto& get = all[1];
  EXPECT_EQ(get.Buckets[0], 1u);
  EXPECT_EQ(get.Buckets[1], 1u);
  EXPECT_EQ(get.Buckets.back(), 1u);
  // Only the three GET 200 observations add up here: 500,000 + 501,000 + 11,000,000,000 =
  // 11,001,001,000 ns. The 1 µs observations belong to the other series.
  EXPECT_EQ(get.SumNanos, 500'000u + 501'000u + 11'000'000'000u);
}

TEST(ExpositionWriterTest, EscapesLabelValuesAndHelpTexts) {
  tavro::toolbox::ExpositionWriter w;
  w.Family("m_total", "a \\ help\nwith two lines", "counter");
  w.Sample("m_total", {{"route", "/x/\"q\"\\n\nend"}}, uint64_t{3});
  w.Family("g", "gauge", "gauge");
  w.Sample("g", {}, 0.25);
  EXPECT_EQ(w.Text(),
            "# HELP m_total a \\\\ help\\nwith two lines\n# TYPE m_total counter\n"
            "m_total{route=\"/x/\\\"q\\\"\\\\n\\nend\"} 3\n# HELP g gauge\n# TYPE g gauge\ng 0.25\n");
  PrometheusText doc(w.Text());
  EXPECT_TRUE(doc.Problems().empty()) << Joined(doc.Problems());
  // Parsing the written text must give back the original label value, so writing and reading are
  // checked against each other.
  EXPECT_EQ(doc.Families().at("m_total").samples.at(0).labels.at("route"), "/x/\"q\"\\n\nend");
  EXPECT_EQ(tavro::toolbox::ExpositionWriter::Number(std::numeric_limits<double>::infinity()), "+Inf");
}

// The parser the tests lean on must itself reject what is broken.
TEST(PrometheusTextTest, RejectsBrokenDocuments) {
  // Each document is broken in exactly one way, and the parser must report at least one problem
  // for it.
  struct Case {
    const char* what;
    const char* text;
  };
  for (Case c : std::initializer_list<Case>{
           {"sample before TYPE", "x 1\n"},
           {"bad label syntax", "# TYPE x gauge\nx{a=1} 1\n"},
           {"bad escape", "# TYPE x gauge\nx{a=\"\\t\"} 1\n"},
           {"bad value", "# TYPE x gauge\nx one\n"},
           {"repeated series", "# TYPE x gauge\nx{a=\"1\"} 1\nx{a=\"1\"} 2\n"},
           {"falling buckets",
            "# TYPE h histogram\nh_bucket{le=\"1\"} 2\nh_bucket{le=\"+Inf\"} 1\nh_sum 1\nh_count 1\n"},
           {"+Inf not count", "# TYPE h histogram\nh_bucket{le=\"1\"} 1\nh_bucket{le=\"+Inf\"} 2\nh_sum 1\nh_count 3\n"},
           {"no +Inf", "# TYPE h histogram\nh_bucket{le=\"1\"} 1\nh_sum 1\nh_count 1\n"},
           {"foreign sample", "# TYPE a counter\nb 1\n"},
           {"unknown type", "# TYPE a meter\n"}}) {
    EXPECT_FALSE(PrometheusText(c.text).Problems().empty()) << c.what;
  }
  // A well-formed histogram, with buckets rising from 1 to 2 and +Inf equal to the count, must
  // pass, which shows the parser does not simply reject everything.
  EXPECT_TRUE(PrometheusText("# HELP h x\n# TYPE h histogram\nh_bucket{le=\"1\"} 1\nh_bucket{le=\"+Inf\"} 2\n"
                             "h_sum 1.5\nh_count 2\n")
                  .Problems()
                  .empty());
}

}  // namespace
