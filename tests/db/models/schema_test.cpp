// db/schema.sql against the table definitions the mapper derives from the records: both are
// applied to the server and compared as the server shows them.
#include <gtest/gtest.h>

#include <regex>

#include "tests/db/models/store_fixture.h"

namespace storetest {
namespace {

class Schema : public StoreTest {};

std::string ShowCreate(tavro::sql::Pool& pool, const std::string& table) {
  auto r = pool.QueryRow("SHOW CREATE TABLE `" + table + "`");
  EXPECT_TRUE(r.ok() && r->has_value()) << table << ": " << r.error().message();
  if (!r.ok() || !r->has_value()) return "";
  auto text = std::get_if<std::string>(&(**r)[1].storage());
  return text ? std::regex_replace(*text, std::regex(" AUTO_INCREMENT=[0-9]+"), "") : "";
}

TEST_F(Schema, FileMatchesTheRecords) {
  tavro::testdb::Schema expected;  // a second, empty schema for the derived definitions
  auto derived = expected.Pool();
  for (const auto& table : tavro::orm::modelOrders())
    for (const auto& stmt : tavro::orm::getDbCreateSQL(*tavro::orm::modelByTable(table))) {
      auto r = derived->Exec(stmt);
      ASSERT_TRUE(r.ok()) << stmt << ": " << r.error().message();
    }
  EXPECT_EQ(tavro::orm::modelOrders(), (std::vector<std::string>{"bb_catalog", "bb_blog", "bb_blog_content"}));
  for (const auto& table : tavro::orm::modelOrders())
    EXPECT_EQ(ShowCreate(*pool_, table), ShowCreate(*derived, table)) << table;
}

}  // namespace
}  // namespace storetest
