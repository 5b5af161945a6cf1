// Primary-key reads of one catalog row: through NewOrm + Read, against the same SELECT through the
// raw Connector/C prepared-statement API, single-threaded and from 8 threads. Needs the private
// MariaDB (eval "$(scripts/mariadb start)"); without it the run is skipped.
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "tavro/orm/orm.h"

namespace bench {
// One row of bb_catalog. Its fields follow the column order of kSelect, which the raw benchmark
// relies on when it binds result slots 0 to 5. OrmTags marks Ident as unique for the table made
// from the model.
struct Catalog {
  int64_t Id = 0;
  std::string Ident, Name, Resume;
  long long DisplayOrder = 0;
  std::string ImgUrl;
  static tavro::orm::Tags OrmTags() { return {{"Ident", "unique"}}; }
};
BOOST_DESCRIBE_STRUCT(Catalog, (), (Id, Ident, Name, Resume, DisplayOrder, ImgUrl))
}  // namespace bench

namespace {

// Setup inserts this many rows. Both benchmarks read a random id in 1..kRows, which assumes the
// freshly created table numbers the inserted rows from 1.
constexpr int kRows = 100;
constexpr const char* kSchema = "bench_orm";
const char* kSelect =
    "SELECT `id`, `ident`, `name`, `resume`, `display_order`, `img_url` FROM `bb_catalog` WHERE `id` = ? ";

std::string Env(const char* n) {
  const char* v = std::getenv(n);
  return v ? v : "";
}

bool Setup() {
  // The DSN names no database, so the admin pool can drop and create the bench schema itself.
  std::string base = Env("TAVRO_TEST_MYSQL_USER") + ":" + Env("TAVRO_TEST_MYSQL_PASSWORD") + "@tcp(127.0.0.1:" +
                     Env("TAVRO_TEST_MYSQL_PORT") + ")/";
  auto admin = *tavro::sql::Pool::Open("mysql", base);
  (void)admin->Exec(std::string("DROP DATABASE IF EXISTS ") + kSchema);
  // Dropping first makes each run start from an empty schema; only the result of the creation is
  // checked.
  if (!admin->Exec(std::string("CREATE DATABASE ") + kSchema).ok()) return false;
  tavro::orm::RegisterModelWithPrefix("bb_", bench::Catalog{});
  std::string dsn = base + kSchema + "?charset=utf8&loc=Asia%2FChongqing";
  // RegisterDataBase returns an error value that is truthy on failure.
  if (auto e = tavro::orm::RegisterDataBase("default", "mysql", dsn, 16, 32)) return false;
  auto pool = tavro::orm::findDbAlias("default")->DB;
  // Creates the catalog table from the registered model on the pool of the "default" alias, and
  // gives up at the first statement that fails.
  for (const auto& stmt : tavro::orm::getDbCreateSQL(*tavro::orm::modelByType(typeid(bench::Catalog))))
    if (!pool->Exec(stmt).ok()) return false;
  tavro::orm::Ormer o = tavro::orm::NewOrm();
  for (int i = 1; i <= kRows; ++i) {
    // Id 0 leaves the key to the database.
    bench::Catalog c{0, "ident-" + std::to_string(i), "Name " + std::to_string(i), "A short description of the catalog",
                     i, "/static/img/" + std::to_string(i) + ".png"};
    if (!o.Insert(&c).ok()) return false;
  }
  return true;
}

void BM_OrmRead(benchmark::State& state) {
  // Seeded from the thread index, so each thread draws its own repeatable sequence of ids.
  std::minstd_rand rng(state.thread_index() + 1);
  for (auto _ : state) {
    bench::Catalog c;
    c.Id = 1 + static_cast<int64_t>(rng() % kRows);
    // The Ormer is made inside the loop, so each timed read includes obtaining one.
    tavro::orm::Ormer o = tavro::orm::NewOrm();
    if (o.Read(&c)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(c);
  }
  state.SetItemsProcessed(state.iterations());
}

// The same SELECT on one connection of the thread's own, prepared once, results copied into a
// record the way a hand-written data layer would.
void BM_RawPreparedRead(benchmark::State& state) {
  // Connecting and preparing happen before the timed loop, so only execute, fetch and the copy are
  // measured.
  MYSQL* m = mysql_init(nullptr);
  unsigned proto = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &proto);
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8");
  if (!mysql_real_connect(m, "127.0.0.1", Env("TAVRO_TEST_MYSQL_USER").c_str(), Env("TAVRO_TEST_MYSQL_PASSWORD").c_str(),
                          kSchema, std::stoi(Env("TAVRO_TEST_MYSQL_PORT")), nullptr, 0)) {
    state.SkipWithError(mysql_error(m));
    return;
  }
  MYSQL_STMT* st = mysql_stmt_init(m);
  mysql_stmt_prepare(st, kSelect, std::strlen(kSelect));
  long long id = 0;
  MYSQL_BIND param{};
  param.buffer_type = MYSQL_TYPE_LONGLONG;
  param.buffer = &id;
  MYSQL_BIND res[6]{};
  long long rid = 0, order = 0;
  char text[4][256];
  unsigned long len[6]{};
  my_bool isnull[6]{};
  res[0].buffer_type = MYSQL_TYPE_LONGLONG;
  res[0].buffer = &rid;
  res[4].buffer_type = MYSQL_TYPE_LONGLONG;
  res[4].buffer = &order;
  int t = 0;
  // Columns 1, 2, 3 and 5 get text[0] to text[3] in that order, which is why the copies below pair
  // text[k] with the length of its own column.
  for (int i : {1, 2, 3, 5}) {
    res[i].buffer_type = MYSQL_TYPE_STRING;
    res[i].buffer = text[t++];
    res[i].buffer_length = 256;
  }
  for (int i = 0; i < 6; ++i) {
    res[i].length = &len[i];
    res[i].is_null = &isnull[i];
  }
  std::minstd_rand rng(state.thread_index() + 1);
  for (auto _ : state) {
    id = 1 + static_cast<long long>(rng() % kRows);
    // The parameter buffer points at id, so rebinding picks up this iteration's value.
    mysql_stmt_bind_param(st, &param);
    if (mysql_stmt_execute(st) != 0) {
      state.SkipWithError(mysql_stmt_error(st));
      break;
    }
    mysql_stmt_bind_result(st, res);
    bench::Catalog c;
    // A primary-key lookup yields at most one row; the loop ends on the first non-zero fetch
    // status, which means no more data or an error.
    while (mysql_stmt_fetch(st) == 0) {
      c.Id = rid;
      c.Ident.assign(text[0], len[1]);
      c.Name.assign(text[1], len[2]);
      c.Resume.assign(text[2], len[3]);
      c.DisplayOrder = order;
      c.ImgUrl.assign(text[3], len[5]);
    }
    // Releases the result set so the same statement can be executed again.
    mysql_stmt_free_result(st);
    benchmark::DoNotOptimize(c);
  }
  state.SetItemsProcessed(state.iterations());
  mysql_stmt_close(st);
  mysql_close(m);
}

// Real time, because most of each read is spent waiting on the server, and the thread's CPU time
// would not show that.
BENCHMARK(BM_RawPreparedRead)->UseRealTime();
BENCHMARK(BM_OrmRead)->UseRealTime();
BENCHMARK(BM_RawPreparedRead)->Threads(8)->UseRealTime();
BENCHMARK(BM_OrmRead)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (Env("TAVRO_TEST_MYSQL_PORT").empty()) {
    std::puts("orm_bench: skipped, no MariaDB (eval \"$(scripts/mariadb start)\" first)");
    return 0;
  }
  // The client library is set up once, before any benchmark thread connects.
  mysql_library_init(0, nullptr, nullptr);
  if (!Setup()) {
    std::fputs("orm_bench: could not prepare the bench schema\n", stderr);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Connection pool figures for the ORM reads, taken after every benchmark has run.
  auto stats = tavro::orm::findDbAlias("default")->DB->Stats();
  std::printf("pool: %lld connections opened in the run, %d open at the end\n", (long long)stats.opened_total, stats.open);
  benchmark::Shutdown();
  return 0;
}
