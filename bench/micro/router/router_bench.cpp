// Route lookup through the controller registry (the blog's sixteen routes plus fifty others),
// reverse routing, and one whole in-process dispatch. Heap allocations per operation are counted
// through the global allocation functions.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/describe/class.hpp>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "tavro/config.h"
#include "tavro/context/context.h"
#include "tavro/context/params.h"
#include "tavro/controller.h"
#include "tavro/error.h"
#include "tavro/http/recorder.h"
#include "tavro/router.h"

namespace {
// Counts every call of the replaced operator new below, from any thread. Each benchmark reads it
// before and after its loop.
std::atomic<long> g_allocations{0};
}

[[gnu::noinline]] void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // A zero-byte request still gets a distinct non-null block, because malloc(0) may return null
  // and that would otherwise throw.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Both forms of delete hand memory back to free, matching the malloc in operator new.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace bench {

// Act does nothing, so a dispatch to it costs only the framework. Hello writes the body that
// BM_ServeHTTP checks.
class PageController : public tavro::Controller {
 public:
  void Act() {}
  void Hello() { Ctx->WriteString("Hello, World!"); }
  BOOST_DESCRIBE_CLASS(PageController, (tavro::Controller), (Act, Hello), (), ())
};

}  // namespace bench

namespace {

tavro::ControllerRegister& registry() {
  // Built once, on first use. Production mode is set, with admin and static serving off, before
  // any route is added, and the registry stays on the heap for the whole run.
  static tavro::ControllerRegister* reg = [] {
    tavro::BConfig.RunMode = "prod";
    tavro::BConfig.Listen.EnableAdmin = false;
    tavro::BConfig.WebConfig.StaticDir.clear();
    (void)tavro::registerDefaultErrorHandler();
    auto* r = new tavro::ControllerRegister();
    auto c = std::make_shared<bench::PageController>();
    const std::pair<const char*, const char*> blog[] = {
        {"/api/health", "get:Act;post:Act"}, {"/api/markdown", "get:Act;post:Act"}, {"/api/upload", "get:Act;post:Act"},
        {"/", nullptr},                      {"/article/:ident", "get:Act"},        {"/catalog/:ident", "get:Act"},
        {"/login", "get:Act;post:Act"},      {"/logout", "get:Act"},                {"/me", "get:Act"},
        {"/me/catalog/add", "get:Act;post:Act"}, {"/me/catalog/edit", "get:Act;post:Act"}, {"/me/catalog/del", "get:Act"},
        {"/me/article/add", "get:Act;post:Act"}, {"/me/article/edit", "get:Act;post:Act"}, {"/me/article/del", "get:Act"},
        {"/me/article/draft", "get:Act"}};
    // The root has no method list and goes through the two-argument Add; every other blog route
    // maps its methods to Act.
    for (auto [p, m] : blog) {
      if (m) {
        r->Add(p, c, m);
      } else {
        r->Add(p, c);
      }
    }
    const char* others[] = {
        "/api/v1/users", "/api/v1/users/:id:int", "/api/v1/users/:id:int/posts", "/api/v1/users/:name:string",
        "/api/v1/posts", "/api/v1/posts/:id([0-9]+)", "/api/v1/posts/:id/comments", "/api/v1/comments/:id",
        "/api/v1/tags", "/api/v1/tags/:tag", "/api/v2/search", "/api/v2/search/:q", "/api/status",
        "/api/metrics", "/api/token", "/article/:ident/comments", "/article/:ident/edit",
        "/catalog/:ident/page/:p:int", "/tag/:name", "/tags", "/archive", "/archive/:year:int",
        "/archive/:year:int/:month:int", "/feed", "/feed/atom", "/feed/rss", "/sitemap", "/about",
        "/contact", "/search", "/assets/*", "/download/*.*", "/files/:id/*.*", "/u/:id/*",
        "/login/*/access", "/cms_:id([0-9]+).html", "/user/:id:int", "/user/:name:string", "/page/?:n",
        "/help/faq", "/help/privacy", "/help/terms", "/admin", "/admin/users", "/admin/users/:id",
        "/admin/settings", "/admin/logs/:day", "/admin/cache/clear", "/health", "/hello"};
    // Only "/hello" maps GET to Hello; the other fifty map GET to Act.
    for (const char* p : others) r->Add(p, c, std::string(p) == "/hello" ? "get:Hello" : "get:Act");
    return r;
  }();
  return *reg;
}

void BM_FindRouter(benchmark::State& state, const char* path) {
  auto& reg = registry();
  tavro::context::RouteParams params;
  // Read after setup, so only allocations made inside the timed loop count. kAvgIterations divides
  // the total by the iteration count.
  long before = g_allocations.load();
  for (auto _ : state) {
    // Clears the captures of the previous iteration, so each lookup starts with empty params.
    params.ResetParams();
    benchmark::DoNotOptimize(reg.findRouter("GET", path, params));
  }
  state.counters["allocs/op"] =
      benchmark::Counter(static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(BM_FindRouter, article, "/article/abc");
BENCHMARK_CAPTURE(BM_FindRouter, root, "/");
BENCHMARK_CAPTURE(BM_FindRouter, me_article_draft, "/me/article/draft");
// Named for the route with a regular-expression parameter that this path fits.
BENCHMARK_CAPTURE(BM_FindRouter, regexp, "/api/v1/posts/42");
// Fits none of the registered patterns.
BENCHMARK_CAPTURE(BM_FindRouter, miss, "/nothing/here");

// The lookup as the dispatch does it: from the request (path decoding included).
void BM_FindRouterFromContext(benchmark::State& state) {
  auto& reg = registry();
  tavro::http::Request r;
  r.Method = "GET";
  r.RequestURI = "/article/abc";
  r.URL = *tavro::http::ParseRequestTarget(r.RequestURI);
  tavro::http::ResponseRecorder w;
  tavro::context::Context ctx;
  // Binds the context to the request once. Each iteration only resets the parameters, so what is
  // timed is the lookup from the request.
  ctx.Reset(w, r);
  long before = g_allocations.load();
  for (auto _ : state) {
    ctx.Input.ResetParams();
    benchmark::DoNotOptimize(reg.FindRouter(ctx));
  }
  state.counters["allocs/op"] =
      benchmark::Counter(static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FindRouterFromContext);

void BM_URLFor(benchmark::State& state) {
  auto& reg = registry();
  // Reverse routing of the Act handler with the :ident parameter set to "abc".
  for (auto _ : state) benchmark::DoNotOptimize(reg.URLFor("PageController.Act", ":ident", "abc"));
}
BENCHMARK(BM_URLFor);

// A whole request through ServeHTTP into a recorder: pooled context, lookup, a fresh controller,
// its operations and the 13-byte answer.
void BM_ServeHTTP(benchmark::State& state) {
  auto& reg = registry();
  tavro::http::Request r;
  r.Method = "GET";
  r.RequestURI = "/hello";
  r.URL = *tavro::http::ParseRequestTarget(r.RequestURI);
  long before = g_allocations.load();
  for (auto _ : state) {
    // A new recorder is made each iteration, so its allocations are part of the count.
    tavro::http::ResponseRecorder w;
    reg.ServeHTTP(w, r);
    // Finish comes before Body is read; a body other than the expected one marks the run as
    // failed.
    w.Finish();
    if (w.Body != "Hello, World!") state.SkipWithError("wrong answer");
  }
  state.counters["allocs/op"] =
      benchmark::Counter(static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ServeHTTP);

}  // namespace

BENCHMARK_MAIN();
