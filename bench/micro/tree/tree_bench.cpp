// Route matching over the blog's sixteen routes plus fifty others; heap allocations per match
// are counted through the global allocation functions.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/tree.h"

namespace {
// The total number of calls of the replaced operator new below.
std::atomic<long> g_allocations{0};
}

[[gnu::noinline]] void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // Requests for zero bytes get a one-byte block, so a null from malloc(0) is never mistaken for
  // running out of memory.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Kept out of line so the compiler does not pair a visible malloc with a free across new/delete.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Sixty-six patterns. Each pattern's index in this vector is the value stored with it in the tree.
const std::vector<std::string> kRoutes = {
    // The blog.
    "/api/health", "/api/markdown", "/api/upload", "/", "/article/:ident", "/catalog/:ident", "/login",
    "/logout", "/me", "/me/catalog/add", "/me/catalog/edit", "/me/catalog/del", "/me/article/add",
    "/me/article/edit", "/me/article/del", "/me/article/draft",
    // Fifty others of the usual shapes.
    "/api/v1/users", "/api/v1/users/:id:int", "/api/v1/users/:id:int/posts", "/api/v1/users/:name:string",
    "/api/v1/posts", "/api/v1/posts/:id([0-9]+)", "/api/v1/posts/:id/comments", "/api/v1/comments/:id",
    "/api/v1/tags", "/api/v1/tags/:tag", "/api/v2/search", "/api/v2/search/:q", "/api/status",
    "/api/metrics", "/api/token", "/article/:ident/comments", "/article/:ident/edit",
    "/catalog/:ident/page/:p:int", "/tag/:name", "/tags", "/archive", "/archive/:year:int",
    "/archive/:year:int/:month:int", "/feed", "/feed/atom", "/feed/rss", "/sitemap", "/about",
    "/contact", "/search", "/static/*", "/download/*.*", "/files/:id/*.*", "/u/:id/*",
    "/login/*/access", "/cms_:id([0-9]+).html", "/user/:id:int", "/user/:name:string", "/page/?:n",
    "/help/faq", "/help/privacy", "/help/terms", "/admin", "/admin/users", "/admin/users/:id",
    "/admin/settings", "/admin/logs/:day", "/admin/cache/clear", "/health", "/robots"};

tavro::Tree& routes() {
  // Built on the first call. Any pattern that AddRouter rejects aborts the program, so every
  // benchmark runs against the full table.
  static tavro::Tree tree = [] {
    tavro::Tree t;
    for (std::size_t i = 0; i < kRoutes.size(); ++i) {
      if (tavro::Error e = t.AddRouter(kRoutes[i], i)) std::abort();
    }
    return t;
  }();
  return tree;
}

void BM_Match(benchmark::State& state, std::string_view path) {
  const tavro::Tree& tree = routes();
  tavro::context::RouteParams params;
  // Checked once before timing: every path except the miss must match. If one does not, the
  // benchmark is marked failed instead of timing a miss.
  if (!tree.Match(path, params) && path != "/nothing/here") state.SkipWithError("no match");
  // Read after that check, so only allocations made in the timed loop count.
  long before = g_allocations.load();
  for (auto _ : state) {
    // Clears the captures of the previous match, so each match starts from empty params.
    params.ResetParams();
    benchmark::DoNotOptimize(tree.Match(path, params));
  }
  state.counters["allocs_per_match"] = benchmark::Counter(
      static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}

BENCHMARK_CAPTURE(BM_Match, article, std::string_view("/article/abc"));
BENCHMARK_CAPTURE(BM_Match, root, std::string_view("/"));
BENCHMARK_CAPTURE(BM_Match, deep_fixed, std::string_view("/me/article/draft"));
// The fixed route "/api/health" with a suffix after it; the check before timing requires this path
// to match.
BENCHMARK_CAPTURE(BM_Match, extension, std::string_view("/api/health.json"));
BENCHMARK_CAPTURE(BM_Match, typed_int, std::string_view("/api/v1/users/42"));
BENCHMARK_CAPTURE(BM_Match, splat, std::string_view("/static/js/app/main.js"));
BENCHMARK_CAPTURE(BM_Match, miss, std::string_view("/nothing/here"));

}  // namespace

BENCHMARK_MAIN();
