// tavro-tmpl [--text] [--delims L R] [--data FILE.json] TEMPLATE...
// Parses the files as one set (each named after its base name), executes the first with the
// JSON data and prints the output. Errors go to standard error with exit status 1.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tavro/tmpl/json_value.h"
#include "tavro/tmpl/template.h"

namespace {

int usage() {
  std::cerr << "usage: tavro-tmpl [--text] [--delims L R] [--data FILE.json] TEMPLATE...\n";
  return 2;
}

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tavro::tmpl::Options opts;
  std::string data_path;
  std::vector<std::string> files;
  // Options and file names may come in any order; every argument that is not an option is a
  // template file.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--text") {
      opts.mode = tavro::tmpl::Mode::Text;
    } else if (a == "--delims") {
      // --delims needs two following arguments and --data needs one; if they are missing, the
      // usage text is printed and the status is 2.
      if (i + 2 >= argc) return usage();
      opts.left_delim = argv[++i];
      opts.right_delim = argv[++i];
    } else if (a == "--data") {
      if (i + 1 >= argc) return usage();
      data_path = argv[++i];
    } else if (a == "--help" || a == "-h") {
      // Help prints the usage text but exits with 0 instead of the 2 that usage returns.
      usage();
      return 0;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      std::cerr << "tavro-tmpl: unknown option " << a << "\n";
      return usage();
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) return usage();

  // Without --data, the template runs with a default-constructed Value.
  tavro::tmpl::Value data;
  if (!data_path.empty()) {
    std::string text;
    if (!read_file(data_path, text)) {
      std::cerr << "tavro-tmpl: cannot read " << data_path << "\n";
      return 1;
    }
    try {
      data = tavro::tmpl::from_json(nlohmann::json::parse(text));
    } catch (const nlohmann::json::exception& e) {
      std::cerr << "tavro-tmpl: " << data_path << ": " << e.what() << "\n";
      return 1;
    }
  }

  tavro::tmpl::Set set(opts);
  std::string first;
  for (const auto& f : files) {
    std::string text;
    if (!read_file(f, text)) {
      std::cerr << "tavro-tmpl: cannot read " << f << "\n";
      return 1;
    }
    std::string name = std::filesystem::path(f).filename().string();
    // The first file on the command line is the one executed; the later files only add their
    // definitions to the set.
    if (first.empty()) first = name;
    if (auto err = set.parse(name, text)) {
      std::cerr << err.message() << "\n";
      return 1;
    }
  }
  std::string out;
  auto err = set.execute(out, first, data);
  // Output is written before the error check, so whatever was produced before an execution error
  // is still printed.
  std::cout << out;
  std::cout.flush();
  if (err) {
    std::cerr << err.message() << "\n";
    return 1;
  }
  return 0;
}
