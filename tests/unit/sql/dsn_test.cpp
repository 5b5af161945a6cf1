/*
 * Tests for ParseDsn, which splits a string of the form user:password@net(address)/db?params into
 * a record of its parts. The cases fix four things: credentials and the database name are kept
 * exactly as written while parameter values are percent-decoded; which defaults fill a missing
 * network, host, port, zone and timeouts; that a unix address fills socket instead of host; and
 * the full error text for each malformed form. The tz library is included so the parsed zone can
 * be compared with the zone it looks up for the same name.
 */
#include <date/tz.h>
#include <gtest/gtest.h>

#include "tavro/sql/dsn.h"

namespace tavro::sql {
namespace {

// The password runs from the first ':' to the '@' before the network, so a ':' or '@' inside it
// stays. loc arrives percent-encoded and is decoded before lookup, so both the stored name and the
// zone pointer match the plain name.
TEST(ParseDsn, BlogFormGivesEveryPart) {
  auto d = ParseDsn("blog:s3cr@t:x@tcp(db.local:3307)/blogdb?charset=utf8&loc=Asia%2FChongqing");
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_EQ(d->user, "blog");
  EXPECT_EQ(d->password, "s3cr@t:x");  // ':' and '@' inside the password survive
  EXPECT_EQ(d->net, "tcp");
  EXPECT_EQ(d->host, "db.local");
  EXPECT_EQ(d->port, 3307u);
  EXPECT_EQ(d->db, "blogdb");
  EXPECT_EQ(d->charset, "utf8");
  EXPECT_EQ(d->loc_name, "Asia/Chongqing");
  EXPECT_EQ(d->loc, date::locate_zone("Asia/Chongqing"));
}

// Credentials and the database name are written unescaped; only the parameters are encoded.
TEST(ParseDsn, CredentialsAndDatabaseNameAsWritten) {
  struct Case {
    const char* dsn;
    std::string user, password, db, socket;
  } cases[] = {
      {"blog:pa?ss@tcp(127.0.0.1:3306)/blog?charset=utf8&loc=Asia%2FChongqing", "blog", "pa?ss", "blog", ""},
      {"u:p/a?s@s:w&o+r%d(x@tcp(h:1)/blog", "u", "p/a?s@s:w&o+r%d(x", "blog", ""},
      {"u:a/b/c@tcp(h:1)/d?loc=UTC", "u", "a/b/c", "d", ""},
      {"u:%2F+@tcp(h:1)/my+db", "u", "%2F+", "my+db", ""},
      {"u:p@tcp(h:1)/db%20x?charset=utf8", "u", "p", "db%20x", ""},
      {"u?x:p?@unix(/run/my sql/s.sock)/d?", "u?x", "p?", "d", "/run/my sql/s.sock"},
      {"u:p@tcp(h:1)/", "u", "p", "", ""},
  };
  // ASSERT ends the test at the first string that fails to parse, because the field checks below
  // would otherwise read a failed result.
  for (const auto& c : cases) {
    auto d = ParseDsn(c.dsn);
    ASSERT_TRUE(d.ok()) << c.dsn << ": " << d.error().message();
    EXPECT_EQ(d->user, c.user) << c.dsn;
    EXPECT_EQ(d->password, c.password) << c.dsn;
    EXPECT_EQ(d->db, c.db) << c.dsn;
    EXPECT_EQ(d->socket, c.socket) << c.dsn;
  }
  // The '?' inside the password does not start the parameters: charset and loc are still read from
  // the part after the database slash.
  auto blog = ParseDsn("blog:pa?ss@tcp(127.0.0.1:3306)/blog?charset=utf8&loc=Asia%2FChongqing");
  ASSERT_TRUE(blog.ok());
  EXPECT_EQ(blog->charset, "utf8");
  EXPECT_EQ(blog->loc_name, "Asia/Chongqing");
  EXPECT_EQ(blog->host, "127.0.0.1");
}

TEST(ParseDsn, DefaultsAndOtherAddressForms) {
  struct Case {
    const char* dsn;
    std::string net, host, socket, db, user;
    unsigned port;
  } cases[] = {
      {"/db", "tcp", "127.0.0.1", "", "db", "", 3306},
      {"u@/db", "tcp", "127.0.0.1", "", "db", "u", 3306},
      {"u:p@tcp(h)/", "tcp", "h", "", "", "u", 3306},
      {"u:p@tcp([::1]:3310)/x", "tcp", "::1", "", "x", "u", 3310},
      {"u@unix(/run/mysqld/mysqld.sock)/blog", "unix", "127.0.0.1", "/run/mysqld/mysqld.sock", "blog", "u", 3306},
      {"u:p@tcp(h:1)/a?loc=UTC&timeout=2s&readTimeout=500ms&parseTime=false", "tcp", "h", "", "a", "u", 1},
  };
  for (const auto& c : cases) {
    auto d = ParseDsn(c.dsn);
    ASSERT_TRUE(d.ok()) << c.dsn << ": " << d.error().message();
    EXPECT_EQ(d->net, c.net) << c.dsn;
    EXPECT_EQ(d->host, c.host) << c.dsn;
    EXPECT_EQ(d->socket, c.socket) << c.dsn;
    EXPECT_EQ(d->db, c.db) << c.dsn;
    EXPECT_EQ(d->user, c.user) << c.dsn;
    EXPECT_EQ(d->port, c.port) << c.dsn;
  }
  auto d = ParseDsn("u:p@tcp(h:1)/a?loc=UTC&timeout=2s&readTimeout=500ms");
  EXPECT_EQ(d->loc, date::locate_zone("UTC"));
  EXPECT_EQ(d->timeout, std::chrono::seconds(2));
  // readTimeout=500ms must come out as 500 milliseconds.
  EXPECT_EQ(d->read_timeout, std::chrono::milliseconds(1000 / 2));
  EXPECT_EQ(d->write_timeout, std::chrono::seconds(30));  // not given: bounded all the same
  EXPECT_EQ(ParseDsn("/db")->loc_name, "Asia/Chongqing");  // the connection zone by default
  auto plain = ParseDsn("/db");
  // With no parameters, connecting waits 10 s and reads and writes wait 30 s.
  EXPECT_EQ(plain->timeout, std::chrono::seconds(10));
  EXPECT_EQ(plain->read_timeout, std::chrono::seconds(30));
  EXPECT_EQ(plain->write_timeout, std::chrono::seconds(30));
  // A bare 0 with no unit is accepted and kept as zero rather than replaced by the 30 s default.
  EXPECT_EQ(ParseDsn("/db?readTimeout=0")->read_timeout, std::chrono::milliseconds(0));
}

// Each message must match in full and name the offending port, host, network, parameter or zone. A
// zone is reported after decoding, as with Mars/Olympus, and 70000 fails because it exceeds the
// 16-bit port range.
TEST(ParseDsn, MalformedStringsSayWhatIsWrong) {
  struct Case {
    const char* dsn;
    const char* message;
  } cases[] = {
      {"user:pass@tcp(localhost:3306)", "invalid DSN: missing the slash separating the database name"},
      {"user:pass@tcp(localhost:3306/db", "invalid DSN: network address not terminated (missing closing brace)"},
      {"u:p@tcp(h:abc)/db", "invalid DSN: bad port `abc` in address `h:abc`"},
      {"u:p@tcp(h:70000)/db", "invalid DSN: bad port `70000` in address `h:70000`"},
      {"u:p@tcp(:3306)/db", "invalid DSN: missing host in address `:3306`"},
      {"u:p@udp(h:1)/db", "invalid DSN: unknown network `udp` (want tcp or unix)"},
      {"u:p@tcp(h:1)/db?charset", "invalid DSN: invalid parameter `charset` (want name=value)"},
      {"u:p@tcp(h:1)/db?loc=Mars%2FOlympus", "invalid DSN: unknown time zone `Mars/Olympus`"},
      {"u:p@tcp(h:1)/db?loc=Asia%2", "invalid DSN: bad escape in value of `loc`"},
      {"u:p@tcp(h:1)/db?timeout=soon", "invalid DSN: bad duration `soon` for `timeout`"},
      {"u:p@tcp(h:1)/db?parseTime=true", "invalid DSN: parseTime=true is not supported"},
      {"u:p@tcp(h:1)/db?autocommit=1", "invalid DSN: unknown parameter `autocommit`"},
      {"u:p@tcp(h:1)/db?loc=Asia/Chongqing", "invalid DSN: a '/' in a parameter value must be written as %2F"},
  };
  for (const auto& c : cases) {
    auto d = ParseDsn(c.dsn);
    ASSERT_FALSE(d.ok()) << c.dsn;
    EXPECT_EQ(d.error().message(), c.message) << c.dsn;
  }
}

}  // namespace
}  // namespace tavro::sql
