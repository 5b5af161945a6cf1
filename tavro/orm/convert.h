#pragma once
// Field values to the database and column values back to fields.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tavro/orm/model_info.h"
#include "tavro/sql/rows.h"

namespace date {
class time_zone;
}

namespace tavro::orm {

// The value sent for a field: the member's value, NULL for an empty optional or a zero
// timestamp, the default text for an empty JSON field.
sql::Value fieldDbValue(const FieldInfo& fi, const void* record);

// Converts a column value to the member's form; the error is "convert to `%s` failed, ...".
Error convertValueFromDB(const FieldInfo& fi, const sql::Value& raw, const date::time_zone* tz, sql::Value* out);

// Fills the fields of `record` from a row in column order; a value that does not fit raises
// the fatal error "Raw value: `%v` %s".
// Values that need no conversion are moved out of the row.
void setColsValues(std::span<FieldInfo* const> fields, std::span<sql::Value> row, void* record, const date::time_zone* tz);

// Reads the wall-time text of a timestamp column in `tz`: 19+ characters as date and time,
// 10..18 as a date, 8..9 as a time of day, shorter as the zero timestamp; the three zero texts
// give the zero timestamp. nullopt (with the reason) when the text cannot be read.
std::optional<Time> parseTimeText(std::string_view s, const date::time_zone* tz, std::string* err);

// "2006-01-02" or "2006-01-02 15:04:05" in `tz`.
std::string formatTimeText(Time t, const date::time_zone* tz, bool dateOnly);

}  // namespace tavro::orm
