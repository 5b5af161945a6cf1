// Error numbers read back from the texts the client layer gives its failures.
#include <gtest/gtest.h>

#include "tavro/sql/connection.h"

namespace tavro::sql {
namespace {

TEST(SqlErrors, NumberOfAStatementFailure) {
  struct Case {
    const char* text;
    unsigned number;
  };
  for (const Case& c : {Case{"Error 1062 (23000): Duplicate entry 'x' for key 'ident'", 1062},
                        Case{"Error 2013: Lost connection to server during query", 2013},
                        Case{"Error 1644 (45000): injected failure", 1644},
                        Case{"Error 1062", 0},            // no text after the number
                        Case{"Error x062 (23000): y", 0},
                        Case{"Error 1062x: y", 0},
                        Case{"sql: database is closed", 0},
                        Case{"Error 99999999999 (1): y", 0},  // out of range
                        Case{"", 0}}) {
    EXPECT_EQ(ErrorNumber(Error(c.text)), c.number) << c.text;
  }
  EXPECT_EQ(ErrorNumber(Error()), 0u);
  EXPECT_TRUE(IsDuplicateEntry(Error("Error 1062 (23000): Duplicate entry 'x' for key 'ident'")));
  EXPECT_FALSE(IsDuplicateEntry(Error("Error 1644 (45000): Duplicate entry")));
}

}  // namespace
}  // namespace tavro::sql
