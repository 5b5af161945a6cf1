/*
 * Converts between record members and database column values. fieldDbValue turns zero timestamps
 * into NULL and empty JSON into the field's initial text on the way out. On the way in,
 * setColsValues moves values already in member form and sends the rest through convertValueFromDB,
 * which picks a branch by field kind and parses text with strconv or parseTimeText. A value that
 * cannot be converted becomes a fatal error naming the raw value.
 */
#include "tavro/orm/convert.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <charconv>

#include "tavro/orm/log.h"
#include "tavro/orm/strconv.h"

namespace tavro::orm {
namespace {

bool isTimeKind(int t) { return t == TypeDateField || t == TypeDateTimeField || t == TypeTimeField; }
bool isTextKind(int t) {
  return t == TypeVarCharField || t == TypeCharField || t == TypeTextField || t == TypeJSONField || t == TypeJsonbField;
}

// Width used for range checks of integer kinds; every other kind, the big integers included,
// counts as 64 bits.
int kindBits(int kind) {
  switch (kind) {
    case TypeBitField:
    case TypePositiveBitField: return 8;
    case TypeSmallIntegerField:
    case TypePositiveSmallIntegerField: return 16;
    case TypeIntegerField:
    case TypePositiveIntegerField: return 32;
    default: return 64;
  }
}

// For 16 bits lim is 32768, so -32768..32767 fit and 40000 does not; at 64 bits every int64 fits.
bool fitsSigned(int64_t v, int bits) {
  if (bits >= 64) return true;
  int64_t lim = int64_t{1} << (bits - 1);
  return v >= -lim && v < lim;
}

// The value as text, the way the conversions read numbers.
std::string toStr(const sql::Value& v) {
  if (auto s = v.get_if<std::string>()) return *s;
  return LogArgText(v);
}

// Reads n decimal digits starting at `at`; callers cut s to a fixed length first so every index is
// in range, and out is left untouched on a non-digit.
bool digits(std::string_view s, size_t at, size_t n, int* out) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

}  // namespace

// The layout is picked by length alone, so anything past the first 19 characters, such as
// fractional seconds, is dropped before parsing.
std::optional<Time> parseTimeText(std::string_view s, const date::time_zone* tz, std::string* err) {
  using namespace std::chrono;
  std::string_view layout;
  int y = 0, mo = 1, d = 1, h = 0, mi = 0, se = 0;
  bool ok = true;
  if (s.size() >= 19) {
    s = s.substr(0, 19);
    layout = "2006-01-02 15:04:05";
    ok = digits(s, 0, 4, &y) && s[4] == '-' && digits(s, 5, 2, &mo) && s[7] == '-' && digits(s, 8, 2, &d) &&
         s[10] == ' ' && digits(s, 11, 2, &h) && s[13] == ':' && digits(s, 14, 2, &mi) && s[16] == ':' &&
         digits(s, 17, 2, &se);
  } else if (s.size() >= 10) {
    s = s.substr(0, 10);
    layout = "2006-01-02";
    ok = digits(s, 0, 4, &y) && s[4] == '-' && digits(s, 5, 2, &mo) && s[7] == '-' && digits(s, 8, 2, &d);
  } else if (s.size() >= 8) {
    s = s.substr(0, 8);
    layout = "15:04:05";
    ok = digits(s, 0, 2, &h) && s[2] == ':' && digits(s, 3, 2, &mi) && s[5] == ':' && digits(s, 6, 2, &se);
  } else {
    // Fewer than 8 characters is not an error: it gives the zero timestamp.
    return Time{};
  }
  // A time-only text keeps y=0, mo=1, d=1, a valid date, so it becomes that time of day on that
  // day.
  date::year_month_day ymd{date::year{y}, date::month(static_cast<unsigned>(mo)), date::day(static_cast<unsigned>(d))};
  ok = ok && ymd.ok() && h < 24 && mi < 60 && se < 60;
  if (!ok) {
    // "0000-00-00" has month and day zero, so ymd.ok() fails and it arrives here, where the zero
    // texts are turned into the zero timestamp instead of an error.
    if (s == "00:00:00" || s == "0000-00-00" || s == "0000-00-00 00:00:00") return Time{};
    if (err) *err = fmt::format("parsing time \"{}\" as \"{}\": cannot parse", s, layout);
    return std::nullopt;
  }
  auto local = date::local_days(ymd) + hours(h) + minutes(mi) + seconds(se);
  // With a zone, an ambiguous wall time takes the earlier instant; without one, the wall time is
  // read as UTC.
  auto sys = tz ? tz->to_sys(local, date::choose::earliest) : date::sys_seconds(local.time_since_epoch());
  return time_point_cast<microseconds>(sys);
}

// Sub-second parts are floored away; dateOnly keeps the first 10 characters of the formatted text.
std::string formatTimeText(Time t, const date::time_zone* tz, bool dateOnly) {
  std::string s = sql::FormatTime(date::floor<std::chrono::seconds>(t), tz);
  return dateOnly ? s.substr(0, 10) : s;
}

sql::Value fieldDbValue(const FieldInfo& fi, const void* record) {
  sql::Value v = fi.access.get(record);
  if (isTimeKind(fi.fieldType)) {
    if (auto t = v.get_if<Time>(); t && *t == Time{}) return sql::Value();
  } else if (fi.fieldType == TypeJSONField || fi.fieldType == TypeJsonbField) {
    auto s = v.get_if<std::string>();
    if (v.is_null() || (s && s->empty())) return fi.initial ? sql::Value(*fi.initial) : sql::Value();
  }
  return v;
}

// A NULL column makes out null and is never an error, whatever the field kind.
Error convertValueFromDB(const FieldInfo& fi, const sql::Value& raw, const date::time_zone* tz, sql::Value* out) {
  if (raw.is_null()) {
    out->storage().emplace<std::monostate>();
    return {};
  }
  std::optional<std::string> err;
  int kind = fi.fieldType;
  if (kind == TypeBooleanField) {
    // Only 1 counts as true, so an integer 2 gives false rather than an error.
    if (auto i = raw.get_if<int64_t>()) out->storage().emplace<bool>(*i == 1);
    else if (auto u = raw.get_if<uint64_t>()) out->storage().emplace<bool>(*u == 1);
    else if (auto b = raw.get_if<bool>()) out->storage().emplace<bool>(*b);
    else {
      bool parsed = false;
      // When the text cannot be read, err is set and out still gets false.
      err = strconv::ParseBool(toStr(raw), &parsed);
      out->storage().emplace<bool>(parsed);
    }
  } else if (isTextKind(kind)) {
    out->storage().emplace<std::string>(toStr(raw));
  } else if (isTimeKind(kind)) {
    if (auto t = raw.get_if<Time>()) {
      out->storage().emplace<Time>(*t);
    } else {
      std::string why;
      auto t2 = parseTimeText(toStr(raw), tz, &why);
      if (t2) out->storage().emplace<Time>(*t2);
      else err = why;
    }
  } else if ((kind & IsIntegerField) && raw.is<int64_t>() && !(kind & IsPositiveIntegerField) &&
             fitsSigned(raw.get<int64_t>(), kindBits(kind))) {
    *out = raw;
  } else if (kind & IsIntegerField) {
    std::string s = toStr(raw);
    int bits = kindBits(kind);
    if (kind & IsPositiveIntegerField) {
      uint64_t u = 0;
      err = strconv::ParseUint(s, bits, &u);
      // For 64-bit fields only, an out-of-range error is cleared when strconv::Low64Bits can read
      // the text, and its value is stored.
      if (err && bits == 64 && err->find("out of range") != std::string::npos && strconv::Low64Bits(s, &u)) err.reset();
      out->storage().emplace<uint64_t>(u);
    } else {
      int64_t i = 0;
      err = strconv::ParseInt(s, bits, &i);
      uint64_t low = 0;
      if (err && bits == 64 && err->find("out of range") != std::string::npos && strconv::Low64Bits(s, &low)) {
        err.reset();
        // The unsigned result is reinterpreted as int64, so values above the int64 maximum become
        // negative.
        i = static_cast<int64_t>(low);
      }
      out->storage().emplace<int64_t>(i);
    }
  } else if (kind == TypeFloatField || kind == TypeDecimalField) {
    if (auto d = raw.get_if<double>()) {
      out->storage().emplace<double>(*d);
    } else {
      double d2 = 0;
      err = strconv::ParseFloat(toStr(raw), &d2);
      out->storage().emplace<double>(d2);
    }
  } else {
    // Kinds not handled above land here and the numeric kind is reported in the message.
    err = fmt::format("unsupported field kind {}", kind);
  }
  if (err) return Error(fmt::format("convert to `{}` failed, field: {} err: {}", fi.type.name, fi.fullName, *err));
  return {};
}

// True when the column value already has the member's form: text for text kinds, a 64-bit
// integer for 64-bit fields of the same signedness, a double for float kinds.
bool needsNoConversion(const FieldInfo& fi, const sql::Value& raw) {
  int kind = fi.fieldType;
  if (raw.is<std::string>()) return isTextKind(kind);
  // An int64 counts as ready only for big-integer fields; narrower fields still go through the
  // range check.
  if (raw.is<int64_t>()) return kind == TypeBigIntegerField;
  if (raw.is<uint64_t>()) return kind == TypePositiveBigIntegerField;
  if (raw.is<double>()) return kind == TypeFloatField || kind == TypeDecimalField;
  return false;
}

// Pairs fields and columns by position up to the shorter of the two, so extra columns or fields
// are ignored. v is reused for every column and refilled by convertValueFromDB each time.
void setColsValues(std::span<FieldInfo* const> fields, std::span<sql::Value> row, void* record, const date::time_zone* tz) {
  sql::Value v;
  for (size_t i = 0; i < fields.size() && i < row.size(); ++i) {
    // NULLs and values already in member form are moved out of the row, which leaves those row
    // entries moved-from.
    if (row[i].is_null() || needsNoConversion(*fields[i], row[i])) {
      fields[i]->access.assign(record, std::move(row[i]));
      continue;
    }
    // Throwing here leaves the fields before this column already assigned.
    if (auto e = convertValueFromDB(*fields[i], row[i], tz, &v))
      throw FatalError(fmt::format("Raw value: `{}` {}", LogArgText(row[i]), e.message()));
    fields[i]->access.assign(record, std::move(v));
  }
}

}  // namespace tavro::orm
