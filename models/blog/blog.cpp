#include "models/blog/blog.h"

#include <chrono>
#include <string>

namespace models::blog {

using tavro::orm::NewOrm;
using tavro::orm::Ormer;

namespace {

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::shared_ptr<Blog> OneById(int64_t id) {
  if (id <= 0) return nullptr;
  return OneByIdInDB(id);
}

std::shared_ptr<Blog> OneByIdInDB(int64_t id) {
  if (id <= 0) return nullptr;
  auto b = std::make_shared<Blog>();
  b->Id = id;
  if (NewOrm().Read(b.get(), "Id")) return nullptr;  // no row or a failure: absent either way
  return b;
}

int64_t IdByIdent(std::string_view ident) {
  if (ident.empty()) return 0;
  auto b = OneByIdentInDB(ident);
  return b ? b->Id : 0;
}

bool IdentExists(std::string_view ident) { return IdByIdent(ident) > 0; }

std::shared_ptr<Blog> OneByIdent(std::string_view ident) { return OneById(IdByIdent(ident)); }

std::shared_ptr<Blog> OneByIdentInDB(std::string_view ident) {
  if (ident.empty()) return nullptr;
  auto b = std::make_shared<Blog>();
  b->Ident = std::string(ident);
  if (NewOrm().Read(b.get(), "Ident")) return nullptr;
  return b;
}

std::vector<int64_t> IdsInDB(int64_t catalogId) {
  if (catalogId <= 0) return {};
  std::vector<Blog> rows;
  // A failed read lists nothing.
  (void)Blogs().Filter("CatalogId", catalogId).Filter("Status", 1).OrderBy("-Created").All(&rows, "Id");
  std::vector<int64_t> ids;
  ids.reserve(rows.size());
  for (const auto& b : rows) ids.push_back(b.Id);
  return ids;
}

std::vector<int64_t> Ids(int64_t catalogId) {
  if (catalogId <= 0) return {};
  return IdsInDB(catalogId);
}

std::vector<std::shared_ptr<Blog>> ByCatalog(int64_t catalogId, int64_t offset, int64_t limit) {
  std::vector<int64_t> ids = Ids(catalogId);
  if (ids.empty()) return {};
  const auto count = static_cast<int64_t>(ids.size());
  int64_t begin = 0;
  int64_t end = count;
  if (limit < count) {
    // Checked before adding, so offset + limit cannot overflow.
    if (limit <= 0 || offset < 0 || offset >= count) return {};
    begin = offset;
    end = std::min(offset + limit, count);
  }
  std::vector<std::shared_ptr<Blog>> out;
  out.reserve(static_cast<size_t>(end - begin));
  for (int64_t i = begin; i < end; ++i) {
    auto header = OneById(ids[static_cast<size_t>(i)]);
    if (header) header->Content = ReadBlogContent(*header);
    out.push_back(std::move(header));
  }
  return out;
}

std::shared_ptr<BlogContent> ReadBlogContent(const Blog& header) {
  if (header.Id > 0 && header.BlogContentId > 0) return readBlogContentInDB(header);
  return nullptr;
}

std::shared_ptr<BlogContent> readBlogContentInDB(const Blog& header) {
  auto body = std::make_shared<BlogContent>();
  body->Id = header.BlogContentId;
  if (NewOrm().Read(body.get(), "Id")) return nullptr;
  body->HTMLContent = tavro::tmpl::Value::html(body->Content);
  return body;
}

tavro::Result<int64_t> Save(Blog& header, std::string_view text) {
  if (IdentExists(header.Ident)) return tavro::Error("blog english identity exists");
  Ormer o = NewOrm();
  BlogContent body;
  body.Content = std::string(text);
  auto bodyId = o.Insert(&body);
  if (!bodyId) return bodyId.error();
  header.BlogContentId = *bodyId;
  header.BlogContentLastUpdate = NowSeconds();
  // A failure here leaves the new body row behind without a header.
  return o.Insert(&header);
}

tavro::Error Del(Blog& header) {
  auto deleted = Blogs().Filter("Id", header.Id).Delete();
  if (!deleted) return deleted.error();
  // The body goes only with its header; a failure here leaves the body row and is not reported.
  if (*deleted > 0) (void)BlogContents().Filter("Id", header.BlogContentId).Delete();
  return {};
}

tavro::Error Update(Blog& header, std::string_view text) {
  if (header.Id == 0) return tavro::Error("primary key:id not set");
  auto body = ReadBlogContent(header);
  if (!text.empty() && body && text != body->Content) {
    body->Content = std::string(text);
    if (auto written = NewOrm().Update(body.get()); !written) return written.error();
    header.BlogContentLastUpdate = NowSeconds();
  }
  return NewOrm().Update(&header).error();
}

tavro::orm::QuerySeter Blogs() { return NewOrm().QueryTable(Blog{}); }

tavro::orm::QuerySeter BlogContents() { return NewOrm().QueryTable(BlogContent{}); }

}  // namespace models::blog
