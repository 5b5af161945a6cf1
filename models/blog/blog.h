#pragma once
// The article store: the only code that reads and writes articles. An article is two rows, its
// header (bb_blog) and its body (bb_blog_content), written and deleted together here, each
// change in one transaction. Every call makes its own mapper handle and reads the database anew;
// nothing is cached. A missing article or body is nullptr. Reads take models::PublicReads(): a
// replica's handle during a public page's request, the primary's otherwise; writes the primary's.
//
// Each lookup comes in two forms: the Find* one tells a missing row (nullptr or an empty list)
// from a database failure (an error), for pages that must not call an outage "not found"; the
// other reads a failure as absent. Both report failures and recoveries to models::health.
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
tavro::Result<std::shared_ptr<Blog>> FindById(int64_t id);

// The id of the article with this ident; 0 when there is none (no query for an empty ident).
int64_t IdByIdent(std::string_view ident);
tavro::Result<int64_t> FindIdByIdent(std::string_view ident);
// IdByIdent(ident) > 0.
bool IdentExists(std::string_view ident);

// The article with this ident, read again by its id (two reads when it exists).
std::shared_ptr<Blog> OneByIdent(std::string_view ident);
tavro::Result<std::shared_ptr<Blog>> FindByIdent(std::string_view ident);
// The header read by its ident; nullptr for no row, and without a query for an empty ident or
// one the table cannot hold (see store::Storable).
std::shared_ptr<Blog> OneByIdentInDB(std::string_view ident);
tavro::Result<std::shared_ptr<Blog>> FindByIdentInDB(std::string_view ident);

// Ids of the catalog's published articles (Status 1), newest first, at most 1000; empty for a
// catalog id <= 0 (no query) or, in the first two forms, a database failure.
std::vector<int64_t> IdsInDB(int64_t catalogId);
std::vector<int64_t> Ids(int64_t catalogId);
tavro::Result<std::vector<int64_t>> FindIds(int64_t catalogId);

// One page of the catalog's published articles, each with its body attached: the window
// [offset, offset + limit) of Ids() when limit is smaller than the number of ids, else all of
// them. A window outside the list is empty; a header gone since the id query is nullptr in place.
std::vector<std::shared_ptr<Blog>> ByCatalog(int64_t catalogId, int64_t offset, int64_t limit);
tavro::Result<std::vector<std::shared_ptr<Blog>>> FindByCatalog(int64_t catalogId, int64_t offset, int64_t limit);

// The article's body with HTMLContent set to its Markdown text; nullptr without a query when the
// header's Id or BlogContentId is <= 0, and nullptr for a missing row.
std::shared_ptr<BlogContent> ReadBlogContent(const Blog& header);
tavro::Result<std::shared_ptr<BlogContent>> FindBlogContent(const Blog& header);
// The body read by the header's BlogContentId (internal; callers use ReadBlogContent).
std::shared_ptr<BlogContent> readBlogContentInDB(const Blog& header);

// The drafts (Status 0) in the database's order, at most 1000, without their bodies.
tavro::Result<std::vector<Blog>> Drafts();

// Checks the ident, then inserts the body, the header, the article's search index and its tags
// in one transaction (setting BlogContentId, BlogContentLastUpdate = now in seconds, Created and
// Id). "blog english identity exists" when the ident is taken, also by a save that won a race to
// it; any failure leaves the tables as they were.
tavro::Result<int64_t> Save(Blog& header, std::string_view text);
// Deletes the header row and, when it was there, the body row, the search index and the tags, in
// one transaction: a failure of any leaves all.
tavro::Error Del(Blog& header);
// Writes every header column but id from `header`; with a non-empty `text` that differs from
// the stored body, the body too (then BlogContentLastUpdate = now); and the article's search
// index and tags; all in one transaction. "primary key:id not set" for Id 0; an error, with
// nothing written, when the body cannot be read, or when a text is given and the article has no
// body row to hold it. A `previousIdent` other than the header's is kept, in the same
// transaction, as a moved address of the article.
tavro::Error Update(Blog& header, std::string_view text, std::string_view previousIdent = {});
// The article page's write of a view count: every header column but id from `header`, one
// statement after a read of the body (nothing is written when that read fails); the search index
// and the tags are left alone, since nothing they hold changes with a view.
tavro::Error AddView(Blog& header);

// The current ident of the article that had `ident` before (see Update); empty when none had it.
tavro::Result<std::string> MovedTo(std::string_view ident);

// Query sets over bb_blog and bb_blog_content.
tavro::orm::QuerySeter Blogs();
tavro::orm::QuerySeter BlogContents();

}  // namespace models::blog
