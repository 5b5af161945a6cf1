// The db_replicas setting: the addresses it names, and the entries it refuses.
#include <gtest/gtest.h>

#include "g/replicas.h"

namespace g {
namespace {

// Render turns the parse result into one string that a table column can hold: each address becomes
// host|port, joined by single spaces, and a refusal becomes "error: " plus its message. "3306" is
// the port given to any entry that names none, so "db2" renders as "db2|3306".
std::string Render(std::string_view list) {
  auto r = ParseReplicaList(list, "3306");
  if (!r) return "error: " + r.error().message();
  std::string out;
  for (const auto& a : *r) out += (out.empty() ? "" : " ") + a.host + "|" + a.port;
  return out;
}

TEST(ReplicaList, NamesHostsWithTheirPorts) {
  struct Case {
    const char* list;
    const char* parsed;
  } cases[] = {
      {"", ""},
      {" , ", ""},
      {"db2", "db2|3306"},
      {"db2:3307, 10.0.0.3", "db2|3307 10.0.0.3|3306"},
      {"a:1 b:65535,,c", "a|1 b|65535 c|3306"},
      {"[::1]:3310 [fd00::2]", "::1|3310 fd00::2|3306"},
      {"db2:0", "error: `db2:0` has no port from 1 to 65535"},
      {"db2:70000", "error: `db2:70000` has no port from 1 to 65535"},
      {"db2:x", "error: `db2:x` has no port from 1 to 65535"},
      {"db2:", "error: `db2:` has no port from 1 to 65535"},
      {":3306", "error: `:3306` names no host"},
      {"::1", "error: `::1`: write an IPv6 address in brackets, [address]:port"},
      {"[::1", "error: `[::1` has no closing bracket"},
      {"[::1]x", "error: `[::1]x` is no host[:port]"},
      {"db/2", "error: `db/2` names no host"},
  };
  // Streaming c.list names the failing row, since the rows carry no labels of their own.
  for (const auto& c : cases) EXPECT_EQ(Render(c.list), c.parsed) << c.list;
}

}  // namespace
}  // namespace g
