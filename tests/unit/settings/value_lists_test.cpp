// The three settings whose values are lists: StaticDir, StaticExtensionsToGzip, LogOutputs.
#include <gtest/gtest.h>

#include "tavro/config.h"

namespace tavro {
namespace {

using Map = std::map<std::string, std::string>;
using List = std::vector<std::string>;

// Items split on any run of whitespace. The prefix before the first colon loses its outer slashes
// and gets one leading slash, and the rest is the directory. An item with no colon maps to itself
// as written, and a repeated prefix keeps its last directory.
TEST(StaticDir, Items) {
  struct Case {
    const char* value;
    Map want;
  } cases[] = {
      {"static:public down", {{"/static", "public"}, {"/down", "down"}}},
      {"/assets/:public", {{"/assets", "public"}}},
      {"  a:b\t\tc:d\n", {{"/a", "b"}, {"/c", "d"}}},
      {"a:b:c", {{"/a", "b:c"}}},
      {"//deep/path//:dir", {{"/deep/path", "dir"}}},
      {"/x/", {{"/x", "/x/"}}},
      {":root", {{"/", "root"}}},
      {"a:", {{"/a", ""}}},
      {"a:one a:two", {{"/a", "two"}}},
      {"   ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseStaticDir(c.value), c.want) << c.value;
}

// Items split on commas and are trimmed, and empty ones are dropped; a dot is added only when the
// item lacks a leading one, so "..x" stays as is.
TEST(StaticExtensionsToGzip, Items) {
  struct Case {
    const char* value;
    List want;
  } cases[] = {
      {"css, .js, ,html", {".css", ".js", ".html"}},
      {".svg", {".svg"}},
      {" , ,", {}},
      {"tar.gz,..x", {".tar.gz", "..x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseStaticExtensions(c.value), c.want) << c.value;
}

// Entries split on ';' and then at their first comma. An entry with no comma is dropped, empty
// option text is kept, and names are not trimmed.
TEST(LogOutputs, Items) {
  struct Case {
    const char* value;
    Map want;
  } cases[] = {
      {"console,;file", {{"console", ""}}},
      {"console,{\"level\":7};file,{\"filename\":\"app.log\"}",
       {{"console", "{\"level\":7}"}, {"file", "{\"filename\":\"app.log\"}"}}},
      {"file,a,b", {{"file", "a,b"}}},
      {"file", {}},
      {";;", {}},
      {" console ,x", {{" console ", "x"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseLogOutputs(c.value), c.want) << c.value;
}

}  // namespace
}  // namespace tavro
