#include "models/catalog/catalog.h"

#include <string>

namespace models::catalog {

using tavro::orm::NewOrm;
using tavro::orm::Ormer;

std::shared_ptr<Catalog> OneById(int64_t id) {
  if (id == 0) return nullptr;
  return OneByIdInDB(id);
}

std::shared_ptr<Catalog> OneByIdInDB(int64_t id) {
  if (id == 0) return nullptr;
  auto c = std::make_shared<Catalog>();
  c->Id = id;
  if (NewOrm().Read(c.get(), "Id")) return nullptr;  // no row or a failure: absent either way
  return c;
}

int64_t IdByIdent(std::string_view ident) {
  if (ident.empty()) return 0;
  auto c = OneByIdentInDB(ident);
  return c ? c->Id : 0;
}

bool IdentExists(std::string_view ident) { return IdByIdent(ident) > 0; }

std::shared_ptr<Catalog> OneByIdent(std::string_view ident) { return OneById(IdByIdent(ident)); }

std::shared_ptr<Catalog> OneByIdentInDB(std::string_view ident) {
  if (ident.empty()) return nullptr;
  auto c = std::make_shared<Catalog>();
  c->Ident = std::string(ident);
  if (NewOrm().Read(c.get(), "Ident")) return nullptr;
  return c;
}

std::vector<int64_t> AllIdsInDB() {
  std::vector<Catalog> rows;
  (void)Catalogs().OrderBy("-DisplayOrder").All(&rows, "Id");  // a failed read lists nothing
  std::vector<int64_t> ids;
  ids.reserve(rows.size());
  for (const auto& c : rows) ids.push_back(c.Id);
  return ids;
}

std::vector<int64_t> AllIds() { return AllIdsInDB(); }

std::vector<std::shared_ptr<Catalog>> All() {
  std::vector<int64_t> ids = AllIds();
  std::vector<std::shared_ptr<Catalog>> out;
  out.reserve(ids.size());
  for (int64_t id : ids) out.push_back(OneById(id));
  return out;
}

tavro::Result<int64_t> Save(Catalog& catalog) {
  if (IdentExists(catalog.Ident)) return tavro::Error("catalog english identity exists");
  return NewOrm().Insert(&catalog);
}

tavro::Error Del(Catalog& catalog) { return NewOrm().Delete(&catalog).error(); }

tavro::Error Update(Catalog& catalog) {
  if (catalog.Id == 0) return tavro::Error("primary key id not set");
  return NewOrm().Update(&catalog).error();
}

tavro::orm::QuerySeter Catalogs() { return NewOrm().QueryTable(Catalog{}); }

}  // namespace models::catalog
