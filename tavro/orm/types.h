#pragma once
// Vocabulary of the mapper: database kinds, field kinds, the shared error values, fatal errors.
#include <stdexcept>
#include <string>

#include "tavro/base/error.h"
#include "tavro/sql/value.h"

namespace tavro::orm {

// Timestamps of records; the default-constructed value is the zero timestamp (stored as NULL).
using Time = sql::Time;

// A programming error in the use of the mapper (unknown field, wrong container...): raised, not
// returned, like a request abort.
class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Database kinds.
using DriverType = int;
inline constexpr DriverType DRMySQL = 1;
inline constexpr DriverType DRSqlite = 2;
inline constexpr DriverType DROracle = 3;
inline constexpr DriverType DRPostgres = 4;
inline constexpr DriverType DRTiDB = 5;

// Field kinds (bit values) and their groups.
inline constexpr int TypeBooleanField = 1;
inline constexpr int TypeVarCharField = 1 << 1;
inline constexpr int TypeCharField = 1 << 2;
inline constexpr int TypeTextField = 1 << 3;
inline constexpr int TypeTimeField = 1 << 4;
inline constexpr int TypeDateField = 1 << 5;
inline constexpr int TypeDateTimeField = 1 << 6;
inline constexpr int TypeBitField = 1 << 7;
inline constexpr int TypeSmallIntegerField = 1 << 8;
inline constexpr int TypeIntegerField = 1 << 9;
inline constexpr int TypeBigIntegerField = 1 << 10;
inline constexpr int TypePositiveBitField = 1 << 11;
inline constexpr int TypePositiveSmallIntegerField = 1 << 12;
inline constexpr int TypePositiveIntegerField = 1 << 13;
inline constexpr int TypePositiveBigIntegerField = 1 << 14;
inline constexpr int TypeFloatField = 1 << 15;
inline constexpr int TypeDecimalField = 1 << 16;
inline constexpr int TypeJSONField = 1 << 17;
inline constexpr int TypeJsonbField = 1 << 18;
inline constexpr int RelForeignKey = 1 << 19;
inline constexpr int RelOneToOne = 1 << 20;
inline constexpr int RelManyToMany = 1 << 21;
inline constexpr int RelReverseOne = 1 << 22;
inline constexpr int RelReverseMany = 1 << 23;
inline constexpr int IsIntegerField = 32640;
inline constexpr int IsPositiveIntegerField = 30720;
inline constexpr int IsRelField = 16252928;
inline constexpr int IsFieldType = 16777215;

// Error values returned by object operations and query sets (compare with ==).
inline const Error ErrTxHasBegan("<Ormer.Begin> transaction already begin");
inline const Error ErrTxDone("<Ormer.Commit/Rollback> transaction not begin");
inline const Error ErrMultiRows("<QuerySeter> return multi rows");
inline const Error ErrNoRows("<QuerySeter> no row found");
inline const Error ErrStmtClosed("<QuerySeter> stmt already closed");
inline const Error ErrArgs("<Ormer> args error may be empty");
inline const Error ErrNotImplement("have not implement");
inline const Error ErrMissPK("missed pk value");

}  // namespace tavro::orm
