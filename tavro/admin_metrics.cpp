// The monitor's "/metrics" page: request, database and process figures in the plain-text
// exposition format, for a scraper polling the monitor port.
#include <string>

#include "tavro/admin_internal.h"
#include "tavro/orm/db_alias.h"
#include "tavro/toolbox/exposition.h"
#include "tavro/toolbox/metrics.h"

namespace tavro::admin {

namespace {

// Each Family line precedes its samples: a counter per route, method and status; a latency
// histogram per route; and the in-flight gauge.
void writeRequests(toolbox::ExpositionWriter& out) {
  toolbox::RequestMetrics& metrics = toolbox::ProcessRequestMetrics();
  // One snapshot feeds both the counter and the histogram, so their figures agree within a scrape.
  const std::vector<toolbox::RequestSeries> series = metrics.Snapshot();

  out.Family("tavro_http_requests_total", "Requests answered, by route pattern, method and status.", "counter");
  for (const auto& s : series) {
    const std::string status = std::to_string(s.Status);
    out.Sample("tavro_http_requests_total", {{"route", s.Route}, {"method", s.Method}, {"status", status}}, s.Count());
  }

  // One histogram per route pattern: the series come sorted by route, so each route's series
  // are adjacent and are summed here.
  out.Family("tavro_http_request_duration_seconds",
             "Time from the start of the dispatch to the end of the request, by route pattern.", "histogram");
  // at advances only in the inner loop, which consumes the adjacent series of one route. For
  // routes [/a, /a, /b], two histograms are written, and /a sums the first two series.
  for (size_t at = 0; at < series.size();) {
    const std::string& route = series[at].Route;
    // One slot more than the bounds: the last counts requests above the largest bound and is
    // written as "+Inf".
    std::array<uint64_t, toolbox::kLatencyBounds.size() + 1> buckets{};
    uint64_t sumNanos = 0;
    for (; at < series.size() && series[at].Route == route; ++at) {
      for (size_t i = 0; i < buckets.size(); ++i) buckets[i] += series[at].Buckets[i];
      sumNanos += series[at].SumNanos;
    }
    uint64_t cumulative = 0;
    // The format wants cumulative buckets: per-slot counts 3, 1, 2 are written as 3, 4, 6. The
    // last value, 6, also serves as the _count.
    for (size_t i = 0; i < buckets.size(); ++i) {
      cumulative += buckets[i];
      const std::string le = i < toolbox::kLatencyBounds.size()
                                 ? toolbox::ExpositionWriter::Number(toolbox::kLatencyBounds[i])
                                 : std::string("+Inf");
      out.Sample("tavro_http_request_duration_seconds_bucket", {{"route", route}, {"le", le}}, cumulative);
    }
    // Nanoseconds to seconds: 2500000000 gives 2.5.
    out.Sample("tavro_http_request_duration_seconds_sum", {{"route", route}}, static_cast<double>(sumNanos) / 1e9);
    out.Sample("tavro_http_request_duration_seconds_count", {{"route", route}}, cumulative);
  }

  out.Family("tavro_http_requests_in_flight", "Requests being handled now.", "gauge");
  out.Sample("tavro_http_requests_in_flight", {}, metrics.InFlight());
}

void writeDatabase(toolbox::ExpositionWriter& out) {
  // Each pool is read once, so every family below reports one alias from the same reading.
  const auto pools = orm::RegisteredPools();
  std::vector<std::pair<std::string_view, sql::PoolStats>> stats;
  stats.reserve(pools.size());
  for (const auto& [alias, pool] : pools) stats.emplace_back(alias, pool->Stats());

  out.Family("tavro_db_connections", "Open database connections by state (in_use counts those being opened).", "gauge");
  for (const auto& [alias, s] : stats) {
    // Open minus idle, so connections still being opened count as in use, as the help text says.
    out.Sample("tavro_db_connections", {{"alias", alias}, {"state", "in_use"}}, int64_t{s.open - s.idle});
    out.Sample("tavro_db_connections", {{"alias", alias}, {"state", "idle"}}, int64_t{s.idle});
  }
  out.Family("tavro_db_connections_waiting", "Callers waiting now for a connection at the open limit.", "gauge");
  for (const auto& [alias, s] : stats) out.Sample("tavro_db_connections_waiting", {{"alias", alias}}, int64_t{s.waiting});
  out.Family("tavro_db_connection_waits_total", "Times a caller had to wait for a connection at the open limit.",
             "counter");
  for (const auto& [alias, s] : stats) out.Sample("tavro_db_connection_waits_total", {{"alias", alias}}, s.waits_total);
  out.Family("tavro_db_connections_opened_total", "Database connections opened since start.", "counter");
  for (const auto& [alias, s] : stats) {
    out.Sample("tavro_db_connections_opened_total", {{"alias", alias}}, s.opened_total);
  }
  out.Family("tavro_db_statement_errors_total", "Statements that returned an error.", "counter");
  for (const auto& [alias, s] : stats) {
    out.Sample("tavro_db_statement_errors_total", {{"alias", alias}}, s.statement_errors);
  }
}

void writeProcess(toolbox::ExpositionWriter& out) {
  const toolbox::ProcessFigures f = toolbox::ReadProcessFigures();
  // A negative figure means unknown. The whole family, help line included, is then left out rather
  // than written empty.
  auto gauge = [&](std::string_view name, std::string_view help, int64_t value) {
    if (value < 0) return;  // not known on this system
    out.Family(name, help, "gauge");
    out.Sample(name, {}, value);
  };
  gauge("process_resident_memory_bytes", "Resident memory size in bytes.", f.ResidentBytes);
  gauge("process_virtual_memory_bytes", "Virtual memory size in bytes.", f.VirtualBytes);
  gauge("process_open_fds", "Open file descriptors.", f.OpenFiles);
  gauge("process_max_fds", "Limit on open file descriptors.", f.MaxFiles);
  if (f.CPUSeconds >= 0) {
    out.Family("process_cpu_seconds_total", "User and system CPU time spent, in seconds.", "counter");
    out.Sample("process_cpu_seconds_total", {}, f.CPUSeconds);
  }
}

}  // namespace

// The request is not read. The whole body is built in memory first, so the header and status are
// set only once every figure is in.
void Metrics(http::ResponseWriter& w, http::Request&) {
  toolbox::ExpositionWriter out;
  writeRequests(out);
  writeDatabase(out);
  writeProcess(out);
  // 0.0.4 is the version of the text exposition format that scrapers read.
  w.Header().Set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
  w.WriteHeader(200);
  (void)w.Write(out.Text());
}

}  // namespace tavro::admin
