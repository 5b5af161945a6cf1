#pragma once
// The reads the stores share: one record by some of its columns, or a list, each with its
// outcome reported to the database health (internal to the stores).
#include <memory>
#include <string_view>

#include "models/db_health.h"
#include "models/public_reads.h"
#include "tavro/base/error.h"
#include "tavro/orm/orm.h"

namespace models::store {

// Whether the blog's utf8 (three-byte) tables can hold the text: well-formed UTF-8 without
// four-byte characters, as the server judges it. A lookup of anything else cannot match a row,
// and the server would refuse it with an error, which is not a failing database.
inline bool Storable(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  auto continuation = [&](const unsigned char* q) { return q < end && (*q & 0xC0) == 0x80; };
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
    } else if (c >= 0xC2 && c <= 0xDF && continuation(p + 1)) {
      p += 2;
    } else if (c >= 0xE0 && c <= 0xEF && continuation(p + 1) && continuation(p + 2) && !(c == 0xE0 && p[1] < 0xA0)) {
      p += 3;
    } else {
      return false;  // a stray byte, an overlong form, a cut sequence, or a four-byte character
    }
  }
  return true;
}

// The record read by the given columns of `rec` through `o` (the pool, or its transaction),
// with FOR UPDATE when `lock`; nullptr when no row has them; the failure of the database
// otherwise.
template <class T, class... C>
tavro::Result<std::shared_ptr<T>> ReadRecordWith(tavro::orm::Ormer& o, bool lock, std::shared_ptr<T> rec,
                                                 const C&... cols) {
  const auto start = health::Clock::now();
  tavro::Error err = lock ? o.ReadForUpdate(rec.get(), cols...) : o.Read(rec.get(), cols...);
  if (err && err != tavro::orm::ErrNoRows) {
    health::Failed(start, err);
    return err;
  }
  health::Answered(start);
  if (err) return std::shared_ptr<T>();
  return rec;
}

// The same on a read handle of its own (a replica's on a public page).
template <class T, class... C>
tavro::Result<std::shared_ptr<T>> ReadRecord(std::shared_ptr<T> rec, const C&... cols) {
  tavro::orm::Ormer o = PublicReads();
  return ReadRecordWith(o, false, std::move(rec), cols...);
}

// A lookup's result with a database failure read as absent (the failure has been reported).
template <class T>
T OrAbsent(tavro::Result<T> r) {
  return r.ok() ? std::move(*r) : T{};
}

// The rows of the query set into `list` (left as it is when none came back).
template <class List, class... C>
tavro::Error ReadList(const tavro::orm::QuerySeter& qs, List* list, const C&... cols) {
  const auto start = health::Clock::now();
  auto n = health::Watch(start, qs.All(list, cols...));
  return n.error();
}

}  // namespace models::store
