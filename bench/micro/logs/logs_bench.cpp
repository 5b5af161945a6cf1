// Cost of the per-request log work: formatting the request line and writing one console line.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "tavro/base/sprintf.h"
#include "tavro/logs/access_log.h"
#include "tavro/logs/console.h"
#include "tavro/logs/zel_logger.h"

namespace {

using namespace std::chrono_literals;

void BM_SprintfMixed(benchmark::State& state) {
  for (auto _ : state) {
    // Mixes several verbs in one format, among them %q, %v with a nanosecond duration and a
    // literal %%, so the formatter handles each kind.
    auto s = tavro::Sprintf("logs: %s %q took %d items in %v (%.3f%%)", "scan", "catalog/notes", 42,
                            1234567ns, 12.5);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_SprintfMixed);

void BM_RequestLine(benchmark::State& state) {
  for (auto _ : state) {
    auto s = tavro::logs::FormatRequestLine("127.0.0.1", 200, 1234567ns, true, "GET",
                                            "/catalog/notes", "/catalog/:ident");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_RequestLine);

void BM_ConsoleLineToDevNull(benchmark::State& state) {
  std::FILE* devnull = std::fopen("/dev/null", "w");
  {
    tavro::logs::ZelLogger l;
    // Console output goes to /dev/null, so the loop times formatting and the write call without
    // terminal cost.
    dynamic_cast<tavro::logs::ConsoleWriter*>(l.Output("console"))->SetOutput(devnull);
    l.EnableFuncCallDepth(true);
    for (auto _ : state) l.Info("request %d served in %v", 7, 850us);
  }
  std::fclose(devnull);
}
BENCHMARK(BM_ConsoleLineToDevNull);

}  // namespace

BENCHMARK_MAIN();
