#pragma once
// The search of the published articles: the ids that match a query, best first, and the page
// of them a visitor sees, with what the result list shows of each.
#include <cstdint>
#include <string>
#include <vector>

#include "tavro/base/error.h"
#include "tavro/orm/orm.h"
#include "util/search_text.h"

namespace models::search {

// At most this many matches are ranked and counted (as the catalog lists count at most 1000).
inline constexpr int64_t kMaxMatches = 1000;

// A published article that matched, with its catalog.
struct Hit {
  int64_t Id = 0;
  std::string Ident;
  std::string Title;
  std::string Keywords;
  tavro::orm::Time Created{};  // when it was written, read as the other pages read it
  std::string CatalogIdent;  // empty when the catalog is gone
  std::string CatalogName;
  std::string Text;  // the body's Markdown, at most about 64 K characters of it
};

// The ids of the published articles that have every term the query requires, most relevant
// first (the largest sum of the terms' weights; the later written among equals), at most
// kMaxMatches; empty without a query (no statement).
tavro::Result<std::vector<int64_t>> MatchingIds(const util::search::Query& query);

// The articles of `ids` in that order; one gone or made a draft since is left out.
tavro::Result<std::vector<Hit>> Hits(const std::vector<int64_t>& ids);

}  // namespace models::search
