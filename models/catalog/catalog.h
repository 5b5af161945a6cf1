#pragma once
// The catalog store: the only code that reads and writes catalogs. Every call makes its own
// mapper handle and reads the database anew; nothing is cached. A missing catalog is nullptr.
// Reads take models::PublicReads() (a replica's handle on a public page), writes the primary's.
// As in the article store, each lookup's Find* form tells a missing row from a database failure
// (an error), while the other reads a failure as absent.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "models/models.h"
#include "tavro/base/error.h"
#include "tavro/orm/orm.h"

namespace models::catalog {

// The catalog with this id; nullptr for id 0 (no query), a missing row or a database failure.
std::shared_ptr<Catalog> OneById(int64_t id);
std::shared_ptr<Catalog> OneByIdInDB(int64_t id);
tavro::Result<std::shared_ptr<Catalog>> FindById(int64_t id);

// The id of the catalog with this ident; 0 when there is none (no query for an empty ident).
int64_t IdByIdent(std::string_view ident);
tavro::Result<int64_t> FindIdByIdent(std::string_view ident);
// IdByIdent(ident) > 0.
bool IdentExists(std::string_view ident);

// The catalog with this ident, read again by its id (two reads when it exists).
std::shared_ptr<Catalog> OneByIdent(std::string_view ident);
tavro::Result<std::shared_ptr<Catalog>> FindByIdent(std::string_view ident);
// The catalog read by its ident; nullptr for no row, and without a query for an empty ident or
// one the table cannot hold (see store::Storable).
std::shared_ptr<Catalog> OneByIdentInDB(std::string_view ident);
tavro::Result<std::shared_ptr<Catalog>> FindByIdentInDB(std::string_view ident);

// The ids of all catalogs, highest DisplayOrder first, at most 1000; in the first two forms
// empty on a database failure.
std::vector<int64_t> AllIdsInDB();
std::vector<int64_t> AllIds();
tavro::Result<std::vector<int64_t>> FindAllIds();
// Every catalog of AllIds() read by its id; a catalog deleted in between leaves nullptr in place.
std::vector<std::shared_ptr<Catalog>> All();
tavro::Result<std::vector<std::shared_ptr<Catalog>>> FindAll();

// Inserts the catalog and sets its Id; "catalog english identity exists" when the ident is taken,
// the database's error when the check fails.
tavro::Result<int64_t> Save(Catalog& catalog);
// Deletes the catalog's row by Id (its articles stay); a row already gone is no error.
tavro::Error Del(Catalog& catalog);
// Writes every column but id; "primary key id not set" for Id 0.
tavro::Error Update(Catalog& catalog);

// A query set over bb_catalog.
tavro::orm::QuerySeter Catalogs();

}  // namespace models::catalog
