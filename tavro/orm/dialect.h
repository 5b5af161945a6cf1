#pragma once
// SQL dialects: the parts of statement text that differ between database kinds. Only MySQL's
// is provided.
#include <string>
#include <string_view>

#include "tavro/orm/types.h"

namespace tavro::orm {

class dbBaser {
 public:
  virtual ~dbBaser() = default;
  // The quote around table and column names.
  virtual std::string_view TableQuote() const = 0;
  // The limit written with an offset when no limit is wanted (0: write the offset alone).
  virtual uint64_t MaxLimit() const = 0;
  // The SQL after the column for an operator name ("exact" -> "= ?"); "" when unknown.
  virtual std::string_view OperatorSQL(std::string_view op) const = 0;
  // Column type text of a field kind ("varchar(%d)" etc.), "" when the kind has none.
  virtual std::string_view DbType(int fieldType) const = 0;
};

// The dialect of a kind, or nullptr.
const dbBaser* dialectFor(DriverType t);

}  // namespace tavro::orm
