#include "models/search/search_index.h"

#include <algorithm>
#include <memory>

#include "g/markdown.h"
#include "models/store_reads.h"
#include "tavro/logs/log.h"
#include "util/article_text.h"
#include "util/search_text.h"

namespace models::search {

namespace {

constexpr std::size_t kMaxTerms = 20000;
// Rows of one INSERT: few statements per article, far below the placeholder limit.
constexpr std::size_t kRowsPerInsert = 1000;

tavro::Error RemoveTerms(tavro::orm::Ormer& tx, int64_t blogId) {
  const tavro::sql::Value args[] = {blogId};
  return tx.db().Exec("DELETE FROM bb_blog_terms WHERE blog_id = ?", args).error();
}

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

std::vector<util::search::TermWeight> ArticleTerms(const Blog& header, std::string_view markdown) {
  const std::string plain =
      markdown.empty() ? std::string() : util::article::PlainText(util::article::BodyOf(g::RenderMarkdown(markdown)));
  return util::search::TermWeights({{header.Title, 4}, {header.Keywords, 2}, {plain, 1}}, kMaxTerms);
}

tavro::Error WriteIndex(tavro::orm::Ormer& tx, const Blog& header, std::string_view markdown) {
  if (tavro::Error err = RemoveTerms(tx, header.Id)) return err;
  const std::vector<util::search::TermWeight> terms = ArticleTerms(header, markdown);
  for (std::size_t from = 0; from < terms.size(); from += kRowsPerInsert) {
    const std::size_t to = std::min(terms.size(), from + kRowsPerInsert);
    std::string sql = "INSERT INTO bb_blog_terms (term, weight, blog_id) VALUES ";
    std::vector<tavro::sql::Value> args;
    args.reserve((to - from) * 3);
    for (std::size_t i = from; i < to; ++i) {
      sql += i == from ? "(?, ?, ?)" : ", (?, ?, ?)";
      args.emplace_back(terms[i].term);
      args.emplace_back(terms[i].weight);
      args.emplace_back(header.Id);
    }
    // Terms the collation holds equal ("café", "cafe") of the same weight are one row.
    sql += " ON DUPLICATE KEY UPDATE weight = weight";
    if (auto r = tx.db().Exec(sql, args); !r) return r.error();
  }
  const tavro::sql::Value mark[] = {header.Id, kIndexFormat};
  return tx.db()
      .Exec("INSERT INTO bb_blog_search (blog_id, format) VALUES (?, ?) ON DUPLICATE KEY UPDATE format = VALUES(format)",
            mark)
      .error();
}

tavro::Error RemoveIndex(tavro::orm::Ormer& tx, int64_t blogId) {
  if (tavro::Error err = RemoveTerms(tx, blogId)) return err;
  const tavro::sql::Value args[] = {blogId};
  return tx.db().Exec("DELETE FROM bb_blog_search WHERE blog_id = ?", args).error();
}

tavro::Result<int64_t> Backfill() {
  tavro::orm::Ormer o = tavro::orm::NewOrm();
  // Terms are written with their mark, so the marks of missing articles find every stray term
  // (by its article's key) without a scan of all terms.
  auto gone = o.db().Query("SELECT s.blog_id FROM bb_blog_search s LEFT JOIN bb_blog b ON b.id = s.blog_id "
                           "WHERE b.id IS NULL", {});
  if (!gone) return gone.error();
  for (size_t i = 0; i < gone->size(); ++i) {
    const int64_t id = IntOf((*gone)[i][0]);
    if (tavro::Error err = o.DoTx([&](tavro::orm::Ormer& tx) { return RemoveIndex(tx, id); })) return err;
  }
  const tavro::sql::Value format[] = {kIndexFormat};
  auto rows = o.db().Query(
      "SELECT b.id FROM bb_blog b LEFT JOIN bb_blog_search s ON s.blog_id = b.id "
      "WHERE s.blog_id IS NULL OR s.format <> ? ORDER BY b.id",
      format);
  if (!rows) return rows.error();
  if (!rows->empty()) tavro::logs::Info("search index: indexing %d articles", rows->size());
  int64_t done = 0;
  for (size_t i = 0; i < rows->size(); ++i) {
    if (tavro::Error err = IndexOne(IntOf((*rows)[i][0]))) return err;
    ++done;
  }
  return done;
}

}  // namespace models::search
