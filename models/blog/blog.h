#pragma once
// The article store: the only code that reads and writes articles. An article is two rows, its
// header (bb_blog) and its body (bb_blog_content), written and deleted together here. Every call
// makes its own mapper handle and reads the database anew; nothing is cached. A missing article
// or body is nullptr.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "models/models.h"
#include "tavro/base/error.h"
#include "tavro/orm/orm.h"

namespace models::blog {

// The header with this id (Content not attached); nullptr for an id <= 0 (no query) or no row.
std::shared_ptr<Blog> OneById(int64_t id);
std::shared_ptr<Blog> OneByIdInDB(int64_t id);

// The id of the article with this ident; 0 when there is none (no query for an empty ident).
int64_t IdByIdent(std::string_view ident);
// IdByIdent(ident) > 0.
bool IdentExists(std::string_view ident);

// The article with this ident, read again by its id (two reads when it exists).
std::shared_ptr<Blog> OneByIdent(std::string_view ident);
// The header read by its ident; nullptr for an empty ident (no query) or no row.
std::shared_ptr<Blog> OneByIdentInDB(std::string_view ident);

// Ids of the catalog's published articles (Status 1), newest first, at most 1000; empty for a
// catalog id <= 0 (no query) or a database failure.
std::vector<int64_t> IdsInDB(int64_t catalogId);
std::vector<int64_t> Ids(int64_t catalogId);

// One page of the catalog's published articles, each with its body attached: the window
// [offset, offset + limit) of Ids() when limit is smaller than the number of ids, else all of
// them. A window outside the list is empty; a header gone since the id query is nullptr in place.
std::vector<std::shared_ptr<Blog>> ByCatalog(int64_t catalogId, int64_t offset, int64_t limit);

// The article's body with HTMLContent set to its Markdown text; nullptr without a query when the
// header's Id or BlogContentId is <= 0, and nullptr for a missing row.
std::shared_ptr<BlogContent> ReadBlogContent(const Blog& header);
// The body read by the header's BlogContentId (internal; callers use ReadBlogContent).
std::shared_ptr<BlogContent> readBlogContentInDB(const Blog& header);

// Inserts the body, then the header (setting BlogContentId, BlogContentLastUpdate = now in
// seconds, Created and Id); "blog english identity exists" when the ident is taken.
tavro::Result<int64_t> Save(Blog& header, std::string_view text);
// Deletes the header row, then, when it was there, the body row (whose failure is ignored).
tavro::Error Del(Blog& header);
// Writes the body when `text` is non-empty and differs from the stored one (then
// BlogContentLastUpdate = now), then writes every header column but id from `header`;
// "primary key:id not set" for Id 0.
tavro::Error Update(Blog& header, std::string_view text);

// Query sets over bb_blog and bb_blog_content.
tavro::orm::QuerySeter Blogs();
tavro::orm::QuerySeter BlogContents();

}  // namespace models::blog
