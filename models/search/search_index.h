#pragma once
// The search index of the articles: the weighted terms of each article's title, keywords and
// rendered text (util/search_text.h) in bb_blog_terms, and in bb_blog_search the articles indexed
// and the format their terms were written in. The article store writes it in the same
// transaction as the article; Backfill fills what is missing when the blog starts.
#include <cstdint>
#include <string_view>
#include <vector>

#include "models/models.h"
#include "tavro/base/error.h"
#include "tavro/orm/orm.h"
#include "util/search_text.h"

namespace models::search {

// The version of the terms' layout; articles indexed in another are indexed again by Backfill.
inline constexpr int kIndexFormat = 1;

// The article's terms: its title (weight 4), keywords (2) and rendered text (1), at most 20,000.
std::vector<util::search::TermWeight> ArticleTerms(const Blog& header, std::string_view markdown);

// Replaces the article's terms and marks it indexed, through `tx`.
tavro::Error WriteIndex(tavro::orm::Ormer& tx, const Blog& header, std::string_view markdown);
// Removes the article's terms and its mark, through `tx`.
tavro::Error RemoveIndex(tavro::orm::Ormer& tx, int64_t blogId);

// Indexes every article not marked indexed in the current format, each in a transaction that
// holds its header, and removes the index of articles that are gone; the number indexed.
tavro::Result<int64_t> Backfill();

}  // namespace models::search
