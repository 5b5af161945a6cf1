#include "models/feed/feed.h"

#include "models/blog/blog.h"
#include "models/catalog/catalog.h"
#include "models/store_reads.h"
#include "models/tag/tag.h"

namespace models::feed {

namespace {
// A negative limit reads every row; the mapper's default would stop at 1000.
constexpr int64_t kNoLimit = -1;
constexpr int64_t kPublished = 1;
}  // namespace

tavro::Result<std::vector<Blog>> Newest(int64_t catalogId, int64_t count) {
  auto qs = blog::Blogs().Filter("Status", kPublished);
  if (catalogId > 0) qs = blog::Blogs().Filter("CatalogId", catalogId).Filter("Status", kPublished);
  std::vector<Blog> rows;
  // Ties on the creation second are broken by id, so every request lists the same articles.
  if (tavro::Error err = store::ReadList(qs.OrderBy("-Created", "-Id").Limit(count), &rows, "Id", "Ident", "Title",
                                         "CatalogId", "BlogContentId", "BlogContentLastUpdate", "Type", "Status",
                                         "Created"))
    return err;
  return rows;
}

tavro::Result<std::vector<Blog>> NewestTagged(std::string_view name, int64_t count) {
  return tag::Page(name, 0, count);
}

tavro::Result<std::map<int64_t, std::string>> Bodies(const std::vector<int64_t>& contentIds) {
  std::map<int64_t, std::string> out;
  if (contentIds.empty()) return out;
  std::vector<BlogContent> rows;
  if (tavro::Error err =
          store::ReadList(blog::BlogContents().Filter("Id__in", contentIds).Limit(kNoLimit), &rows, "Id", "Content"))
    return err;
  for (auto& row : rows) out.emplace(row.Id, std::move(row.Content));
  return out;
}

tavro::Result<std::vector<Blog>> Published() {
  std::vector<Blog> rows;
  // A total order: the sitemap's pages are cut from separate reads of this list.
  auto qs = blog::Blogs().Filter("Status", kPublished).OrderBy("-Created", "-Id").Limit(kNoLimit);
  if (tavro::Error err = store::ReadList(qs, &rows, "Id", "Ident", "CatalogId", "BlogContentLastUpdate", "Created"))
    return err;
  return rows;
}

tavro::Result<std::vector<Catalog>> CatalogIdents() {
  std::vector<Catalog> rows;
  if (tavro::Error err = store::ReadList(catalog::Catalogs().OrderBy("-DisplayOrder", "Id").Limit(kNoLimit), &rows, "Id",
                                         "Ident"))
    return err;
  return rows;
}

}  // namespace models::feed
