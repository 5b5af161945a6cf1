#include "models/search/search_index.h"

#include <memory>

#include "g/markdown.h"
#include "models/store_reads.h"
#include "util/article_text.h"
#include "util/search_text.h"

namespace models::search {

namespace {

constexpr std::size_t kMaxIndexBytes = 1 << 20;

int64_t IntOf(const tavro::sql::Value& v) {
  if (const auto* i = v.get_if<int64_t>()) return *i;
  if (const auto* u = v.get_if<uint64_t>()) return static_cast<int64_t>(*u);
  return 0;
}

// One article indexed from its rows as they are now; a header gone meanwhile is skipped.
tavro::Error IndexOne(int64_t id) {
  tavro::orm::Ormer o = tavro::orm::NewOrm();
  return o.DoTx([&](tavro::orm::Ormer& tx) -> tavro::Error {
    // The header is held so that an edit of the article waits for this one (edits write the
    // index after it); the body is read without a lock, as an edit holds it before the header.
    auto header = std::make_shared<Blog>();
    header->Id = id;
    auto read = store::ReadRecordWith(tx, true, std::move(header), "Id");
    if (!read) return read.error();
    if (!*read) return {};
    std::string text;
    if ((*read)->BlogContentId > 0) {
      auto body = std::make_shared<BlogContent>();
      body->Id = (*read)->BlogContentId;
      auto content = store::ReadRecordWith(tx, false, std::move(body), "Id");
      if (!content) return content.error();
      if (*content) text = std::move((*content)->Content);
    }
    return WriteIndex(tx, **read, text);
  });
}

}  // namespace

std::string IndexText(const Blog& header, std::string_view markdown) {
  std::string out;
  util::search::AppendIndexText(header.Title, 3, kMaxIndexBytes, out);
  util::search::AppendIndexText(header.Keywords, 2, kMaxIndexBytes, out);
  if (!markdown.empty()) {
    const std::string html = g::RenderMarkdown(markdown);
    util::search::AppendIndexText(util::article::PlainText(util::article::BodyOf(html)), 1, kMaxIndexBytes, out);
  }
  return out;
}

tavro::Error WriteIndex(tavro::orm::Ormer& tx, const Blog& header, std::string_view markdown) {
  const tavro::sql::Value args[] = {header.Id, kIndexFormat, IndexText(header, markdown)};
  return tx.db()
      .Exec("INSERT INTO bb_blog_search (blog_id, format, terms) VALUES (?, ?, ?) "
            "ON DUPLICATE KEY UPDATE format = VALUES(format), terms = VALUES(terms)",
            args)
      .error();
}

tavro::Error RemoveIndex(tavro::orm::Ormer& tx, int64_t blogId) {
  const tavro::sql::Value args[] = {blogId};
  return tx.db().Exec("DELETE FROM bb_blog_search WHERE blog_id = ?", args).error();
}

tavro::Result<int64_t> Backfill() {
  tavro::orm::Ormer o = tavro::orm::NewOrm();
  if (auto gone = o.db().Exec(
          "DELETE s FROM bb_blog_search s LEFT JOIN bb_blog b ON b.id = s.blog_id WHERE b.id IS NULL", {});
      !gone)
    return gone.error();
  const tavro::sql::Value format[] = {kIndexFormat};
  auto rows = o.db().Query(
      "SELECT b.id FROM bb_blog b LEFT JOIN bb_blog_search s ON s.blog_id = b.id "
      "WHERE s.blog_id IS NULL OR s.format <> ? ORDER BY b.id",
      format);
  if (!rows) return rows.error();
  int64_t done = 0;
  for (size_t i = 0; i < rows->size(); ++i) {
    if (tavro::Error err = IndexOne(IntOf((*rows)[i][0]))) return err;
    ++done;
  }
  return done;
}

}  // namespace models::search
