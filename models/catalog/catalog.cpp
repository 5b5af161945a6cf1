/*
 * Looks up, lists, inserts, updates and deletes catalog rows. Each lookup has a Find* form that
 * returns a tavro::Result, and its plain form passes that through OrAbsent so a failure reads as
 * absent. An ident is resolved to an id by FindIdByIdent, and FindByIdent then reads the whole row
 * by that id. The Catalogs() query set goes through PublicReads(), while each write takes a fresh
 * NewOrm() handle.
 */
#include "models/catalog/catalog.h"

#include <string>

#include "models/store_reads.h"

namespace models::catalog {

using store::OrAbsent;
using tavro::orm::NewOrm;
using tavro::orm::Ormer;

tavro::Result<std::shared_ptr<Catalog>> FindById(int64_t id) {
  // Id 0 counts as no catalog: an empty pointer comes back and no statement is sent.
  if (id == 0) return std::shared_ptr<Catalog>();
  auto c = std::make_shared<Catalog>();
  c->Id = id;
  // The probe carries only its key, and ReadRecord looks it up by the column named here.
  return store::ReadRecord(std::move(c), "Id");
}

std::shared_ptr<Catalog> OneById(int64_t id) { return OrAbsent(FindById(id)); }

std::shared_ptr<Catalog> OneByIdInDB(int64_t id) { return OrAbsent(FindById(id)); }

tavro::Result<std::shared_ptr<Catalog>> FindByIdentInDB(std::string_view ident) {
  if (ident.empty() || !store::Storable(ident)) return std::shared_ptr<Catalog>();
  auto c = std::make_shared<Catalog>();
  c->Ident = std::string(ident);
  return store::ReadRecord(std::move(c), "Ident");
}

std::shared_ptr<Catalog> OneByIdentInDB(std::string_view ident) { return OrAbsent(FindByIdentInDB(ident)); }

tavro::Result<int64_t> FindIdByIdent(std::string_view ident) {
  if (ident.empty()) return int64_t{0};
  auto c = FindByIdentInDB(ident);
  if (!c) return c.error();
  // A row found gives its Id; no row gives 0, which IdentExists reads as false.
  return *c ? (*c)->Id : int64_t{0};
}

int64_t IdByIdent(std::string_view ident) { return OrAbsent(FindIdByIdent(ident)); }

bool IdentExists(std::string_view ident) { return IdByIdent(ident) > 0; }

tavro::Result<std::shared_ptr<Catalog>> FindByIdent(std::string_view ident) {
  auto id = FindIdByIdent(ident);
  // Only an error stops here; an id of 0 for no match goes on to FindById, which returns an empty
  // pointer without a query.
  if (!id) return id.error();
  return FindById(*id);
}

std::shared_ptr<Catalog> OneByIdent(std::string_view ident) { return OrAbsent(FindByIdent(ident)); }

tavro::Result<std::vector<int64_t>> FindAllIds() {
  std::vector<Catalog> rows;
  // Only the Id column is asked for, ordered by DisplayOrder descending.
  if (tavro::Error err = store::ReadList(Catalogs().OrderBy("-DisplayOrder"), &rows, "Id")) return err;
  std::vector<int64_t> ids;
  ids.reserve(rows.size());
  for (const auto& c : rows) ids.push_back(c.Id);
  return ids;
}

std::vector<int64_t> AllIdsInDB() { return OrAbsent(FindAllIds()); }

std::vector<int64_t> AllIds() { return AllIdsInDB(); }

std::vector<std::shared_ptr<Catalog>> All() {
  std::vector<int64_t> ids = AllIds();
  std::vector<std::shared_ptr<Catalog>> out;
  out.reserve(ids.size());
  // Each id is read separately; a failed or missing read leaves nullptr in its place.
  for (int64_t id : ids) out.push_back(OneById(id));
  return out;
}

tavro::Result<std::vector<std::shared_ptr<Catalog>>> FindAll() {
  auto ids = FindAllIds();
  if (!ids) return ids.error();
  std::vector<std::shared_ptr<Catalog>> out;
  out.reserve(ids->size());
  for (int64_t id : *ids) {
    auto c = FindById(id);
    // The first failed read ends the whole call with its error, while a missing row stays in the
    // list as nullptr.
    if (!c) return c.error();
    out.push_back(std::move(*c));
  }
  return out;
}

tavro::Result<int64_t> Save(Catalog& catalog) {
  // A check that failed is no proof the ident is free: its error is the answer.
  auto taken = FindIdByIdent(catalog.Ident);
  if (!taken) return taken.error();
  // Example: saving ident "go" while catalog 7 holds it returns this error and inserts nothing.
  if (*taken > 0) return tavro::Error("catalog english identity exists");
  // An empty ident skips the check, because FindIdByIdent gives 0 for it.
  return NewOrm().Insert(&catalog);
}

tavro::Error Del(Catalog& catalog) { return NewOrm().Delete(&catalog).error(); }

tavro::Error Update(Catalog& catalog) {
  if (catalog.Id == 0) return tavro::Error("primary key id not set");
  return NewOrm().Update(&catalog).error();
}

// Because it is built on PublicReads(), lists on a public page may come from a replica.
tavro::orm::QuerySeter Catalogs() { return PublicReads().QueryTable(Catalog{}); }

}  // namespace models::catalog
