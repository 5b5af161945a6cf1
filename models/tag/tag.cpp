/*
 * Keeps an article's tags as rows of bb_blog_tag and answers the tag pages from them. The writes
 * go through the caller's transaction: Replace deletes the article's rows with Forget, then
 * inserts those of its keywords with Add, so Add alone suits only an article that has no rows yet.
 * The reads go through the public read handle and report to database health. They first pass the
 * name through Lookup, so a name that is empty or that the table cannot hold returns an empty
 * result with no query.
 */
#include "models/public_reads.h"
#include "models/tag/tag.h"

#include <algorithm>

#include "models/blog/blog.h"
#include "models/store_reads.h"
#include "util/site_url.h"
#include "util/tag_names.h"

namespace models::tag {

namespace {

using tavro::sql::Value;

// A tag's name as the pages' lookups take it: trimmed, and nothing when the table cannot hold it
// (then no row can match, and the server would refuse it with an error).
std::string_view Lookup(std::string_view name) {
  name = util::tags::Trim(name);
  // An empty view is what Find and Page test to skip their query, and a name that trims to nothing
  // takes the same path.
  return store::Storable(name) ? name : std::string_view();
}

tavro::Result<tavro::sql::Rows> Query(std::string_view sql, std::span<const Value> args) {
  // The clock starts before the query, so Watch gets both its start time and its result.
  const auto start = health::Clock::now();
  return health::Watch(start, PublicReads().db().Query(sql, args));
}

}  // namespace

tavro::Error Forget(tavro::orm::Ormer& tx, int64_t blogId) {
  const Value args[] = {blogId};
  // Deleting no rows is not an error, so an article without tags passes.
  return tx.db().Exec("DELETE FROM bb_blog_tag WHERE blog_id = ?", args).error();
}

tavro::Error Replace(tavro::orm::Ormer& tx, int64_t blogId, std::string_view keywords) {
  // It stops at the first failure and leaves undoing the delete to the caller's transaction.
  if (tavro::Error err = Forget(tx, blogId)) return err;
  return Add(tx, blogId, keywords);
}

tavro::Error Add(tavro::orm::Ormer& tx, int64_t blogId, std::string_view keywords) {
  for (const std::string& name : util::tags::FromKeywords(keywords)) {
    // Two spellings the collation holds equal (letter case beyond ASCII) are one tag.
    const Value args[] = {name, blogId};
    // When the row clashes with a unique key (the same tag twice for one article), the insert
    // changes nothing instead of failing, and the stored spelling stays the first one.
    if (auto r = tx.db().Exec("INSERT INTO bb_blog_tag (tag, blog_id) VALUES (?, ?) ON DUPLICATE KEY UPDATE tag = tag",
                              args);
        !r)
      return r.error();
  }
  return {};
}

tavro::Result<Tag> Find(std::string_view name) {
  name = Lookup(name);
  // Gives Tag{} (empty name, count 0), the same as a name no published article carries.
  if (name.empty()) return Tag{};
  const Value args[] = {std::string(name)};
  // COUNT(*) OVER () is computed before LIMIT, so the one row holds the newest article's spelling
  // and the total. For example, three published articles tagged "c++", "C++" and "C++" with "c++"
  // newest give "c++" and 3.
  auto rows = Query(
      "SELECT t.tag, COUNT(*) OVER () FROM bb_blog_tag t JOIN bb_blog b ON b.id = t.blog_id "
      "WHERE t.tag = ? AND b.status = 1 ORDER BY b.created DESC, b.id DESC LIMIT 1",
      args);
  if (!rows) return rows.error();
  Tag tag;
  if (rows->empty()) return tag;
  const auto row = (*rows)[0];
  // A column of another type leaves the default, an empty name or count 0.
  if (const auto* spelled = row[0].get_if<std::string>()) tag.name = *spelled;
  if (const auto* count = row[1].get_if<int64_t>()) tag.count = *count;
  return tag;
}

tavro::Result<std::vector<Blog>> Page(std::string_view name, int64_t offset, int64_t limit) {
  std::vector<Blog> out;
  name = Lookup(name);
  // A non-positive limit or a negative offset gives an empty page without a query.
  if (name.empty() || limit <= 0 || offset < 0) return out;
  // In the order of the placeholders: tag, then LIMIT, then OFFSET.
  const Value args[] = {std::string(name), limit, offset};
  auto rows = Query(
      "SELECT b.id FROM bb_blog_tag t JOIN bb_blog b ON b.id = t.blog_id WHERE t.tag = ? AND b.status = 1 "
      "ORDER BY b.created DESC, b.id DESC LIMIT ? OFFSET ?",
      args);
  if (!rows) return rows.error();
  std::vector<int64_t> ids;
  for (size_t i = 0; i < rows->size(); ++i)
    if (const auto* id = (*rows)[i][0].get_if<int64_t>()) ids.push_back(*id);
  if (ids.empty()) return out;
  std::vector<Blog> headers;
  // The Id__in read returns the headers in no promised order, which is why the loop below restores
  // the page order.
  if (tavro::Error err = store::ReadList(blog::Blogs().Filter("Id__in", ids), &headers)) return err;
  // In the order of the page; an article deleted between the two reads is left out.
  for (int64_t id : ids) {
    // A linear search for each id, which is fine at page sizes.
    auto it = std::find_if(headers.begin(), headers.end(), [&](const Blog& b) { return b.Id == id; });
    if (it != headers.end()) out.push_back(std::move(*it));
  }
  return out;
}

std::vector<Link> Links(std::string_view keywords) {
  std::vector<Link> out;
  for (std::string& name : util::tags::FromKeywords(keywords)) {
    std::string path = "/tag/" + util::site::PathSegment(name);
    out.push_back(Link{std::move(name), std::move(path)});
  }
  return out;
}

}  // namespace models::tag
