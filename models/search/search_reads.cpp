/*
 * Runs one read statement of a visitor's search on the public read handle and reports its outcome
 * to database health.
 */
#include "models/public_reads.h"
#include "models/search/search_reads.h"

#include "models/db_health.h"
#include "tavro/orm/orm.h"

namespace models::search {

tavro::Result<tavro::sql::Rows> Read(std::string_view sql, std::span<const tavro::sql::Value> args) {
  const auto start = health::Clock::now();
  return health::Watch(start, PublicReads().db().Query(sql, args));
}

}  // namespace models::search
