// Building Set-Cookie texts and encoding JSON answers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "tavro/context/cookie.h"
#include "tavro/context/json.h"
#include "tavro/context/securecookie.h"

namespace {

using tavro::context::CookieArg;

// A name and value with an empty option list: the base cost that the other cookie cases add to.
void BM_CookiePlain(benchmark::State& state) {
  std::string out;
  // The clock is read once, outside the loop, so the timed work is building the text and not
  // reading the time.
  auto now = std::chrono::system_clock::now();
  for (auto _ : state) {
    // Cleared every round so the string holds exactly one cookie per iteration instead of growing
    // for the whole run.
    out.clear();
    tavro::context::AppendCookie(out, "JsStorage", "1", {}, now);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_CookiePlain);

// The login cookie: max age with its Expires date and a path.
void BM_CookieLogin(benchmark::State& state) {
  std::string out;
  // 2592000 seconds is 30 days; the path follows the age in the option list.
  const CookieArg others[] = {2592000, "/"};
  auto now = std::chrono::system_clock::now();
  for (auto _ : state) {
    out.clear();
    tavro::context::AppendCookie(out, "bb_name", "administrator", others, now);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_CookieLogin);

void BM_CookieAllOptions(benchmark::State& state) {
  std::string out;
  // Age, path, domain and two boolean options together, so every option given here is formatted in
  // one cookie.
  const CookieArg others[] = {3600, "/me", "blog.example.com", true, true};
  auto now = std::chrono::system_clock::now();
  for (auto _ : state) {
    out.clear();
    tavro::context::AppendCookie(out, "session", "a1b2c3d4e5f6a7b8c9d0", others, now);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_CookieAllOptions);

void BM_SecureCookieEncode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tavro::context::EncodeSecureCookie("secret-key", "token-value-0123456789"));
}
BENCHMARK(BM_SecureCookieEncode);

void BM_SecureCookieDecode(benchmark::State& state) {
  // Encoded once before the loop with the same key, so only decoding is timed and it works on a
  // value that key produced.
  std::string cookie = tavro::context::EncodeSecureCookie("secret-key", "token-value-0123456789");
  for (auto _ : state) benchmark::DoNotOptimize(tavro::context::DecodeSecureCookie("secret-key", cookie));
}
BENCHMARK(BM_SecureCookieDecode);

// A small API answer, like the health probe or an upload result.
nlohmann::json smallAnswer() {
  return {{"success", 1}, {"message", "upload ok"}, {"url", "/static/uploads/usercontents/editor/a.png"}};
}

// A list answer with nested objects, text needing HTML escaping and non-ASCII text.
nlohmann::json listAnswer() {
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < 20; ++i) {
    items.push_back({{"id", i},
                     {"ident", "article-" + std::to_string(i)},
                     {"title", "Notes on <templates> & layouts, part " + std::to_string(i)},
                     {"keywords", {"c++", "web", "日本語"}},
                     {"published", i % 2 == 0},
                     {"score", 0.25 * i}});
  }
  return {{"total", 20}, {"page", 1}, {"items", items}};
}

// The data is taken by value, so each registered variant owns the JSON it encodes and no variant
// sees another's.
void BM_JSON(benchmark::State& state, nlohmann::json data, bool indent, bool coding) {
  std::string out;
  for (auto _ : state) {
    tavro::Error e = tavro::context::EncodeJSON(out, data, indent, coding);
    benchmark::DoNotOptimize(out.data());
    // An encoding error ends the run with the error text rather than timing a failing path.
    if (e) state.SkipWithError(e.message().c_str());
  }
  // Throughput multiplies the size of the last output by the iteration count, so it counts encoded
  // bytes, not input bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}
// Five variants: both answers compact and indented, and the list once more with coding switched
// on.
BENCHMARK_CAPTURE(BM_JSON, small, smallAnswer(), false, false);
BENCHMARK_CAPTURE(BM_JSON, small_indent, smallAnswer(), true, false);
BENCHMARK_CAPTURE(BM_JSON, list, listAnswer(), false, false);
BENCHMARK_CAPTURE(BM_JSON, list_indent, listAnswer(), true, false);
BENCHMARK_CAPTURE(BM_JSON, list_coding, listAnswer(), false, true);

// The bare library dump of the same list, for comparison.
void BM_JSONDumpOnly(benchmark::State& state) {
  nlohmann::json data = listAnswer();
  // A plain compact dump() with no options, the baseline for the list variants of EncodeJSON.
  for (auto _ : state) benchmark::DoNotOptimize(data.dump());
}
BENCHMARK(BM_JSONDumpOnly);

}  // namespace

BENCHMARK_MAIN();
