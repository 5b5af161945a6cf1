// Every committed fuzz input runs through its entry point without breaking a rule the entry
// checks and without a crash (which the asan build turns into a failure as well).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/entries.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Inputs(const std::string& target) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(fs::path(TAVRO_FUZZ_CORPUS) / target))
    if (e.is_regular_file()) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Replay(const std::string& target, const std::function<void(std::string_view)>& entry) {
  auto inputs = Inputs(target);
  ASSERT_FALSE(inputs.empty()) << "no corpus for " << target;
  for (const auto& p : inputs) {
    std::string data = ReadFile(p);
    try {
      entry(data);
    } catch (const std::exception& e) {
      ADD_FAILURE() << p.filename() << ": " << e.what();
    }
  }
}

TEST(FuzzCorpus, HttpRequest) { Replay("http_request", tavro::fuzz::HttpRequest); }
TEST(FuzzCorpus, Ini) { Replay("ini", tavro::fuzz::Ini); }
TEST(FuzzCorpus, Route) { Replay("route", tavro::fuzz::Route); }
TEST(FuzzCorpus, Template) { Replay("template", tavro::fuzz::Template); }
TEST(FuzzCorpus, Markdown) { Replay("markdown", tavro::fuzz::Markdown); }
TEST(FuzzCorpus, OrmCondition) { Replay("orm_condition", tavro::fuzz::OrmCondition); }

}  // namespace
