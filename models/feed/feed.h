#pragma once
// Reads for the feeds and the sitemap: the newest published articles of the whole blog or of one
// catalog, their bodies in one statement, and the addresses every published page needs. Like
// the stores, nothing is cached; like their Find* lookups, a database failure is returned (and
// reported to models::health), so a generated document never silently leaves articles out.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "models/models.h"
#include "tavro/base/error.h"

namespace models::feed {

// Headers (no body, no Content) of the `count` newest published articles (Status 1) by creation
// time (then id); of the catalog `catalogId` when it is greater than 0, else of every catalog.
tavro::Result<std::vector<Blog>> Newest(int64_t catalogId, int64_t count);

// The same for the published articles carrying the tag `name` (see models::tag).
tavro::Result<std::vector<Blog>> NewestTagged(std::string_view name, int64_t count);

// Body texts by body id for these ids; nothing is sent for an empty list.
tavro::Result<std::map<int64_t, std::string>> Bodies(const std::vector<int64_t>& contentIds);

// Id, Ident, CatalogId, BlogContentLastUpdate and Created of every published article, newest
// first (then by id), without a row limit.
tavro::Result<std::vector<Blog>> Published();

// Id and Ident of every catalog, in display order (then by id), without a row limit.
tavro::Result<std::vector<Catalog>> CatalogIdents();

}  // namespace models::feed
