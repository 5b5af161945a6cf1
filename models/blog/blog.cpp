#include "models/blog/blog.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <string>

#include "models/search/search_index.h"
#include "models/store_reads.h"
#include "models/tag/tag.h"
#include "tavro/sql/connection.h"

namespace models::blog {

using store::OrAbsent;
using tavro::orm::NewOrm;
using tavro::orm::Ormer;

namespace {

const tavro::Error kIdentExists("blog english identity exists");
const tavro::Error kNoBodyRow("blog content row missing: the text was not stored");

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The ids a page shows: [offset, offset + limit) when limit is smaller than the list, else all;
// empty when that window lies outside the list.
std::span<const int64_t> Window(const std::vector<int64_t>& ids, int64_t offset, int64_t limit) {
  const auto count = static_cast<int64_t>(ids.size());
  if (limit >= count) return ids;
  // Checked before adding, so offset + limit cannot overflow.
  if (limit <= 0 || offset < 0 || offset >= count) return {};
  return std::span<const int64_t>(ids).subspan(static_cast<size_t>(offset),
                                               static_cast<size_t>(std::min(offset + limit, count) - offset));
}

// The body row named by the header, read through `o`; locked until the end of o's transaction
// when `lock`.
tavro::Result<std::shared_ptr<BlogContent>> ReadBody(Ormer& o, const Blog& header, bool lock = false) {
  auto body = std::make_shared<BlogContent>();
  body->Id = header.BlogContentId;
  auto read = store::ReadRecordWith(o, lock, std::move(body), "Id");
  if (read.ok() && *read) (*read)->HTMLContent = tavro::tmpl::Value::html((*read)->Content);
  return read;
}

}  // namespace

tavro::Result<std::shared_ptr<Blog>> FindById(int64_t id) {
  if (id <= 0) return std::shared_ptr<Blog>();
  auto b = std::make_shared<Blog>();
  b->Id = id;
  return store::ReadRecord(std::move(b), "Id");
}

std::shared_ptr<Blog> OneById(int64_t id) { return OrAbsent(FindById(id)); }

std::shared_ptr<Blog> OneByIdInDB(int64_t id) { return OrAbsent(FindById(id)); }

tavro::Result<std::shared_ptr<Blog>> FindByIdentInDB(std::string_view ident) {
  if (ident.empty() || !store::Storable(ident)) return std::shared_ptr<Blog>();
  auto b = std::make_shared<Blog>();
  b->Ident = std::string(ident);
  return store::ReadRecord(std::move(b), "Ident");
}

std::shared_ptr<Blog> OneByIdentInDB(std::string_view ident) { return OrAbsent(FindByIdentInDB(ident)); }

tavro::Result<int64_t> FindIdByIdent(std::string_view ident) {
  if (ident.empty()) return int64_t{0};
  auto b = FindByIdentInDB(ident);
  if (!b) return b.error();
  return *b ? (*b)->Id : int64_t{0};
}

int64_t IdByIdent(std::string_view ident) { return OrAbsent(FindIdByIdent(ident)); }

bool IdentExists(std::string_view ident) { return IdByIdent(ident) > 0; }

tavro::Result<std::shared_ptr<Blog>> FindByIdent(std::string_view ident) {
  auto id = FindIdByIdent(ident);
  if (!id) return id.error();
  return FindById(*id);
}

std::shared_ptr<Blog> OneByIdent(std::string_view ident) { return OrAbsent(FindByIdent(ident)); }

tavro::Result<std::vector<int64_t>> FindIds(int64_t catalogId) {
  if (catalogId <= 0) return std::vector<int64_t>();
  std::vector<Blog> rows;
  auto qs = Blogs().Filter("CatalogId", catalogId).Filter("Status", 1).OrderBy("-Created");
  if (tavro::Error err = store::ReadList(qs, &rows, "Id")) return err;
  std::vector<int64_t> ids;
  ids.reserve(rows.size());
  for (const auto& b : rows) ids.push_back(b.Id);
  return ids;
}

std::vector<int64_t> IdsInDB(int64_t catalogId) { return OrAbsent(FindIds(catalogId)); }

std::vector<int64_t> Ids(int64_t catalogId) { return OrAbsent(FindIds(catalogId)); }

std::vector<std::shared_ptr<Blog>> ByCatalog(int64_t catalogId, int64_t offset, int64_t limit) {
  std::vector<int64_t> ids = Ids(catalogId);
  std::vector<std::shared_ptr<Blog>> out;
  for (int64_t id : Window(ids, offset, limit)) {
    auto header = OneById(id);
    if (header) header->Content = ReadBlogContent(*header);
    out.push_back(std::move(header));
  }
  return out;
}

tavro::Result<std::vector<std::shared_ptr<Blog>>> FindByCatalog(int64_t catalogId, int64_t offset, int64_t limit) {
  auto ids = FindIds(catalogId);
  if (!ids) return ids.error();
  std::vector<std::shared_ptr<Blog>> out;
  for (int64_t id : Window(*ids, offset, limit)) {
    auto header = FindById(id);
    if (!header) return header.error();
    if (*header) {
      auto body = FindBlogContent(**header);
      if (!body) return body.error();
      (*header)->Content = std::move(*body);
    }
    out.push_back(std::move(*header));
  }
  return out;
}

tavro::Result<std::shared_ptr<BlogContent>> FindBlogContent(const Blog& header) {
  if (header.Id <= 0 || header.BlogContentId <= 0) return std::shared_ptr<BlogContent>();
  Ormer o = PublicReads();
  return ReadBody(o, header);
}

std::shared_ptr<BlogContent> ReadBlogContent(const Blog& header) { return OrAbsent(FindBlogContent(header)); }

std::shared_ptr<BlogContent> readBlogContentInDB(const Blog& header) {
  Ormer o = PublicReads();
  return OrAbsent(ReadBody(o, header));
}

tavro::Result<std::vector<Blog>> Drafts() {
  std::vector<Blog> drafts;
  if (tavro::Error err = store::ReadList(Blogs().Filter("Status", 0), &drafts)) return err;
  return drafts;
}

tavro::Result<int64_t> Save(Blog& header, std::string_view text) {
  // Checked before the transaction, so a taken ident costs one read and writes nothing; a save
  // racing this one to the same ident is stopped by the unique key on bb_blog.ident.
  auto taken = FindIdByIdent(header.Ident);
  if (!taken) return taken.error();
  if (*taken > 0) return kIdentExists;
  const Blog before = header;
  int64_t id = 0;
  Ormer o = NewOrm();
  tavro::Error err = o.DoTx([&](Ormer& tx) -> tavro::Error {
    BlogContent body;
    body.Content = std::string(text);
    auto bodyId = tx.Insert(&body);
    if (!bodyId) return bodyId.error();
    header.BlogContentId = *bodyId;
    header.BlogContentLastUpdate = NowSeconds();
    auto headerId = tx.Insert(&header);
    // The body id is new in this transaction, so a duplicate can only be the ident.
    if (!headerId) return tavro::sql::IsDuplicateEntry(headerId.error()) ? kIdentExists : headerId.error();
    id = *headerId;
    header.Id = id;
    if (tavro::Error err = search::WriteIndex(tx, header, text)) return err;
    return tag::Add(tx, id, header.Keywords);
  });
  if (err) {
    header = before;  // nothing was stored: nor does the record say so
    return err;
  }
  return id;
}

tavro::Error Del(Blog& header) {
  Ormer o = NewOrm();
  return o.DoTx([&](Ormer& tx) -> tavro::Error {
    auto deleted = tx.QueryTable(Blog{}).Filter("Id", header.Id).Delete();
    if (!deleted) return deleted.error();
    // The body goes only with its header: a stale record must not take another article's body.
    if (*deleted == 0) return {};
    if (auto body = tx.QueryTable(BlogContent{}).Filter("Id", header.BlogContentId).Delete(); !body) return body.error();
    if (tavro::Error err = search::RemoveIndex(tx, header.Id)) return err;
    return tag::Forget(tx, header.Id);
  });
}

tavro::Error AddView(Blog& header) {
  if (header.Id == 0) return tavro::Error("primary key:id not set");
  // Only the header is written, one statement that needs no transaction. The body is read all
  // the same, and a failed read means the database is failing, so nothing is written then.
  auto body = FindBlogContent(header);
  if (!body) return body.error();
  return NewOrm().Update(&header).error();
}

tavro::Error Update(Blog& header, std::string_view text, std::string_view previousIdent) {
  if (header.Id == 0) return tavro::Error("primary key:id not set");
  const bool moved = !previousIdent.empty() && previousIdent != header.Ident;
  if (!text.empty() && header.BlogContentId <= 0) return kNoBodyRow;
  const int64_t lastUpdate = header.BlogContentLastUpdate;
  Ormer o = NewOrm();
  tavro::Error err = o.DoTx([&](Ormer& tx) -> tavro::Error {
    // Locked, so that the row the text is written to is still there when it is written: a
    // delete of the article waits for this edit, or this edit for it.
    auto body = ReadBody(tx, header, true);
    if (!body) return body.error();
    if (!text.empty()) {
      if (!*body) return kNoBodyRow;
      if (text != (*body)->Content) {
        (*body)->Content = std::string(text);
        if (auto written = tx.Update(body->get()); !written) return written.error();
        header.BlogContentLastUpdate = NowSeconds();
      }
    }
    if (auto written = tx.Update(&header); !written) return written.error();
    // The title, keywords or text may have changed: the search and the tags see the article as
    // stored.
    if (tavro::Error err = search::WriteIndex(tx, header, *body ? std::string_view((*body)->Content) : text))
      return err;
    if (tavro::Error err = tag::Replace(tx, header.Id, header.Keywords)) return err;
    if (!moved) return {};
    // Links to the old address lead to the new one; the new name is the article's own now.
    const tavro::sql::Value keep[] = {std::string(previousIdent), header.Id};
    if (auto r = tx.db().Exec("INSERT INTO bb_blog_moved (ident, blog_id, moved) VALUES (?, ?, NOW()) "
                              "ON DUPLICATE KEY UPDATE blog_id = VALUES(blog_id), moved = VALUES(moved)",
                              keep);
        !r)
      return r.error();
    const tavro::sql::Value own[] = {header.Ident};
    return tx.db().Exec("DELETE FROM bb_blog_moved WHERE ident = ?", own).error();
  });
  if (err) header.BlogContentLastUpdate = lastUpdate;
  return err;
}

tavro::Result<std::string> MovedTo(std::string_view ident) {
  if (ident.empty()) return std::string();
  const tavro::sql::Value args[] = {std::string(ident)};
  auto row = PublicReads().db().QueryRow(
      "SELECT b.ident FROM bb_blog_moved m JOIN bb_blog b ON b.id = m.blog_id WHERE m.ident = ?", args);
  if (!row) return row.error();
  if (!*row || (*row)->empty()) return std::string();
  const auto* current = (**row)[0].get_if<std::string>();
  return current ? *current : std::string();
}

tavro::orm::QuerySeter Blogs() { return PublicReads().QueryTable(Blog{}); }

tavro::orm::QuerySeter BlogContents() { return PublicReads().QueryTable(BlogContent{}); }

}  // namespace models::blog
