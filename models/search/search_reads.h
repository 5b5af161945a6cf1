#pragma once
// The one way the search reads the database: every statement of a visitor's search goes
// through Read, so that it can be sent elsewhere (a replica) in one place. Outcomes are reported
// to the database health like the stores' reads.
#include <span>
#include <string_view>

#include "tavro/base/error.h"
#include "tavro/sql/rows.h"
#include "tavro/sql/value.h"

namespace models::search {

// The rows of one read statement with its arguments.
tavro::Result<tavro::sql::Rows> Read(std::string_view sql, std::span<const tavro::sql::Value> args);

}  // namespace models::search
