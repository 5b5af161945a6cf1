// What counting one request for "/metrics" costs the request thread: the series lookup in the
// thread's cache plus two relaxed atomic additions, alone and with threads counting at once.
#include <benchmark/benchmark.h>

#include <array>
#include <string_view>

#include "tavro/toolbox/metrics.h"

namespace {

tavro::toolbox::RequestMetrics metrics;

// A blog-like mix: a handful of routes and statuses.
constexpr std::array<std::string_view, 6> kRoutes{"/", "/article/:ident", "/catalog/:ident", "(static)",
                                                  "/me/article/edit", "(none)"};

void BM_ObserveRequest(benchmark::State& state) {
  size_t i = static_cast<size_t>(state.thread_index());
  for (auto _ : state) {
    const std::string_view route = kRoutes[i % kRoutes.size()];
    metrics.Observe(route, "GET", i % 7 == 0 ? 404 : 200, std::chrono::microseconds(300 + i % 900));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ObserveRequest)->Threads(1)->Threads(2)->Threads(4);

void BM_InFlight(benchmark::State& state) {
  for (auto _ : state) {
    metrics.Started();
    metrics.Ended();
  }
}
BENCHMARK(BM_InFlight)->Threads(1)->Threads(2);

}  // namespace

BENCHMARK_MAIN();
