// RenderMarkdown on hostile inputs of about 1 MB each: deep nesting, long emphasis runs, many
// brackets, many reference definitions, wide tables, unclosed constructs. Every one must render
// in time proportional to its size; compare their MB/s with BM_RenderMarkdown in markdown_bench
// (the bar is a tenth of that rate). Throughput is counted in input bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>

#include "g/markdown.h"

namespace {

// Input size in bytes; HOSTILE_KIB changes it, so that running twice at two sizes shows whether
// the time per byte stays flat.
const std::size_t kSize = [] {
  const char* kib = std::getenv("HOSTILE_KIB");
  return (kib ? std::strtoul(kib, nullptr, 10) : 1024) << 10;
}();

std::string Repeat(std::string_view unit, std::size_t size = kSize) {
  std::string s;
  s.reserve(size + unit.size());
  while (s.size() < size) s.append(unit);
  return s;
}

// Joins pieces with append; GCC 12 warns falsely on chains of operator+ over large temporaries.
std::string Cat(std::initializer_list<std::string_view> pieces) {
  std::string s;
  for (std::string_view piece : pieces) s.append(piece);
  return s;
}

std::string NumberedLines(const std::function<std::string(int)>& line) {
  std::string s;
  for (int i = 0; s.size() < kSize; ++i) s += line(i);
  return s;
}

struct Input {
  const char* name;
  std::string (*make)();
};

const Input kInputs[] = {
    {"nested_quotes", [] { return Cat({std::string(kSize, '>'), " deep\n"}); }},
    {"nested_lists", [] { return Cat({Repeat("- ", kSize), "x\n"}); }},
    {"indented_lists", [] {
       std::string s;
       for (std::size_t depth = 0; s.size() < kSize; depth = (depth + 1) % 200)
         s += std::string(2 * depth, ' ') + "- item\n";
       return s;
     }},
    {"nested_brackets", [] { return Cat({std::string(kSize / 2, '['), "a", std::string(kSize / 2, ']')}); }},
    {"open_brackets", [] { return std::string(kSize, '['); }},
    {"link_openers", [] { return Repeat("[a]("); }},
    {"link_titles", [] { return Repeat("[a](b \"c "); }},
    {"image_nesting", [] { return Cat({Repeat("!["), Repeat("](x)", kSize / 2)}); }},
    {"emphasis_runs", [] { return Cat({std::string(kSize / 2, '*'), "a", std::string(kSize / 2, '*')}); }},
    {"emphasis_openers", [] { return Repeat("*a _b **c __d ~~e "); }},
    {"emphasis_closers", [] { return Repeat("a* b_ c** d__ e~~ "); }},
    {"emphasis_nested", [] { return Cat({Repeat("*a **b _c __d ~~e "), Repeat("e~~ d__ c_ b** a* ")}); }},
    {"code_spans", [] {
       std::string s;
       for (std::size_t n = 1; s.size() < kSize; n = n % 700 + 1) s += std::string(n, '`') + " x ";
       return s;
     }},
    {"many_definitions", [] {
       std::string s = NumberedLines([](int i) {
         return "[ref" + std::to_string(i) + "]: https://example.org/" + std::to_string(i) + " \"T\"\n";
       });
       for (int i = 0; i < 20000; ++i) s += "[ref" + std::to_string(i) + "] ";
       return s;
     }},
    {"wide_table", [] {
       std::string s = Cat({"|", Repeat("a|", 40000), "\n|", Repeat("-|", 40000), "\n"});
       while (s.size() < kSize) s += "|\n";
       return s;
     }},
    {"long_table", [] { return Cat({"a|b\n-|-\n", Repeat("x|y|z\n")}); }},
    {"unclosed_fences", [] {
       return NumberedLines([](int i) { return std::string(3 + i % 200, i % 2 ? '`' : '~') + "x\n"; });
     }},
    {"unclosed_html", [] { return Repeat("<div>\n<table x\n<!--\n<a \n\n"); }},
    {"inline_tags", [] { return Repeat("<a <b c=\"<!-- <x@y <http:z "); }},
    {"bare_links", [] { return Repeat("http://a.b/((((]]]]\"\" https://x. ftp:// "); }},
    {"long_line", [] { return Repeat("word *em* `c` [l](u) "); }},
    {"entities_escapes", [] { return Repeat("&amp; &#169; &x \\* \\q \\\\ "); }},
    {"cr_line_ends", [] { return Repeat("a\r> b\r- c\r\r"); }},
    {"invalid_utf8", [] {
       static constexpr char unit[] = "a\xff\xfe\xc3(\xe2\x82 \x00 ";
       return Repeat(std::string_view(unit, sizeof unit - 1));
     }},
};

void BM_Hostile(benchmark::State& state, const Input* input) {
  static thread_local std::string text;
  text = input->make();
  for (auto _ : state) {
    std::string html = g::RenderMarkdown(text);
    benchmark::DoNotOptimize(html.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["input_bytes"] = static_cast<double>(text.size());
}

}  // namespace

int main(int argc, char** argv) {
  for (const Input& input : kInputs)
    benchmark::RegisterBenchmark((std::string("BM_Hostile/") + input.name).c_str(), BM_Hostile, &input)
        ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
