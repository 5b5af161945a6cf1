// Runs the built tavro-tmpl on fixture files and checks output, errors and exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Result of one run: out holds stdout and stderr together, and status stays -1 if popen fails or
// the child did not exit normally.
struct Run {
  std::string out;
  int status = -1;
};

Run run(const std::string& args) {
  // The binary path comes from the TAVRO_TMPL_BIN macro; merging stderr into the pipe lets the
  // error tests compare messages through out.
  std::string cmd = std::string(TAVRO_TMPL_BIN) + " " + args + " 2>&1";
  Run r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  // A child killed by a signal maps to -1, so it cannot be mistaken for the exit codes 0, 1 and 2
  // that the tests expect.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string fixture(const std::string& name) { return std::string(TMPL_FIXTURES) + "/" + name; }

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Cli, RendersHtmlWithJsonData) {
  auto r = run("--data " + fixture("page.json") + " " + fixture("page.html"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, slurp(fixture("page.want")));
}

TEST(Cli, TextModeWithDelimitersAndSeveralFiles) {
  auto r = run("--text --delims '<<' '>>' " + fixture("layout.tpl") + " " + fixture("header.tpl"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "head|<no value>\n");
}

TEST(Cli, ErrorsExitWithStatusOne) {
  auto parse = run(fixture("broken.html"));
  EXPECT_EQ(parse.status, 1);
  EXPECT_EQ(parse.out, "template: broken.html:1: unexpected EOF\n");
  auto esc = run(fixture("unclosed.html"));
  EXPECT_EQ(esc.status, 1);
  EXPECT_NE(esc.out.find("ends in a non-text context"), std::string::npos) << esc.out;
  auto missing = run(fixture("does-not-exist.html"));
  EXPECT_EQ(missing.status, 1);
  // Running with no arguments at all must exit with status 2, kept apart from the status 1 used
  // for parse, escaping and missing-file errors.
  EXPECT_EQ(run("").status, 2);
}

}  // namespace
