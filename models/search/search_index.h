#pragma once
// The search index of the articles (table bb_blog_search): one row per article holding the
// terms of its title, keywords and text (util/search_text.h). The article store writes it in the
// same transaction as the article; Backfill fills what is missing when the blog starts.
#include <cstdint>
#include <string>
#include <string_view>

#include "models/models.h"
#include "tavro/base/error.h"
#include "tavro/orm/orm.h"

namespace models::search {

// The version of the terms' layout; rows of another version are rewritten by Backfill.
inline constexpr int kIndexFormat = 1;

// The index column of an article: title terms three times, keywords twice and the terms of its
// rendered text once (weights for the ranking), at most about 1 MB.
std::string IndexText(const Blog& header, std::string_view markdown);

// Writes (or replaces) the article's row through `tx`.
tavro::Error WriteIndex(tavro::orm::Ormer& tx, const Blog& header, std::string_view markdown);
// Removes the article's row through `tx`.
tavro::Error RemoveIndex(tavro::orm::Ormer& tx, int64_t blogId);

// Indexes every article without a row of the current format, each in a transaction that holds
// its header, and removes rows whose article is gone; the number of articles indexed.
tavro::Result<int64_t> Backfill();

}  // namespace models::search
