/*
 * Supplies the MySQL dialect behind the dbBaser interface. dialectFor maps both the MySQL and TiDB
 * kinds to one function-local instance and returns nullptr for any other kind.
 */
#include <map>

#include "tavro/orm/dialect.h"

namespace tavro::orm {
namespace {

class dbBaseMysql final : public dbBaser {
 public:
  std::string_view TableQuote() const override { return "`"; }
  // The largest uint64_t. Written as the limit next to an offset, it reads every row past that
  // offset.
  uint64_t MaxLimit() const override { return 18446744073709551615ULL; }
  // The case-insensitive operators use LIKE and the case-sensitive ones use LIKE BINARY. Only the
  // placeholder is written here; any pattern wildcards belong in the bound argument.
  std::string_view OperatorSQL(std::string_view op) const override {
    // "nq" is accepted by the expression parser and means the same as "ne".
    static const std::map<std::string_view, std::string_view> ops = {
        {"exact", "= ?"},         {"iexact", "LIKE ?"},       {"contains", "LIKE BINARY ?"},
        {"icontains", "LIKE ?"},  {"gt", "> ?"},              {"gte", ">= ?"},
        {"lt", "< ?"},            {"lte", "<= ?"},            {"eq", "= ?"},
        {"ne", "!= ?"},           {"nq", "!= ?"},             {"startswith", "LIKE BINARY ?"},
        {"endswith", "LIKE BINARY ?"}, {"istartswith", "LIKE ?"}, {"iendswith", "LIKE ?"},
    };
    auto it = ops.find(op);
    // An unknown operator yields an empty view, which callers see as "".
    return it == ops.end() ? std::string_view() : it->second;
  }
  std::string_view DbType(int t) const override {
    switch (t) {
      case TypeBooleanField: return "bool";
      // The %d markers are filled in by the caller with the field's size (and digits and places
      // for numeric). The JSON kinds are stored as varchar text.
      case TypeVarCharField: return "varchar(%d)";
      case TypeCharField: return "char(%d)";
      case TypeTextField: return "longtext";
      case TypeDateField: return "date";
      case TypeDateTimeField: return "datetime";
      case TypeBitField: return "tinyint";
      case TypeSmallIntegerField: return "smallint";
      case TypeIntegerField: return "integer";
      case TypeBigIntegerField: return "bigint";
      case TypePositiveBitField: return "tinyint unsigned";
      case TypePositiveSmallIntegerField: return "smallint unsigned";
      case TypePositiveIntegerField: return "integer unsigned";
      case TypePositiveBigIntegerField: return "bigint unsigned";
      case TypeFloatField: return "double precision";
      case TypeDecimalField: return "numeric(%d, %d)";
      case TypeJSONField:
      case TypeJsonbField: return "varchar(%d)";
      default: return "";
    }
  }
};

}  // namespace

const dbBaser* dialectFor(DriverType t) {
  static const dbBaseMysql mysql;
  // Function-local statics are initialised once, on first call, even when several threads call at
  // the same time.
  static const std::map<DriverType, const dbBaser*> dbBasers = {{DRMySQL, &mysql}, {DRTiDB, &mysql}};
  auto it = dbBasers.find(t);
  return it == dbBasers.end() ? nullptr : it->second;
}

}  // namespace tavro::orm
