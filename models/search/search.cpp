#include "models/search/search.h"

#include <string_view>
#include <unordered_map>

#include "models/search/search_reads.h"

namespace models::search {

namespace {

int64_t IntOf(const tavro::sql::Value& v) {
  if (const auto* i = v.get_if<int64_t>()) return *i;
  if (const auto* u = v.get_if<uint64_t>()) return static_cast<int64_t>(*u);
  return 0;
}

std::string TextOf(tavro::sql::Value& v) {
  auto* s = std::get_if<std::string>(&v.storage());
  return s ? std::move(*s) : std::string();
}

}  // namespace

tavro::Result<std::vector<int64_t>> MatchingIds(const util::search::Query& query) {
  std::vector<int64_t> ids;
  const std::string expression = util::search::MatchExpression(query);
  if (expression.empty()) return ids;
  // Drafts are left out here rather than kept out of the index, so that a change of status
  // needs no index write to show.
  const tavro::sql::Value args[] = {expression, expression, kMaxMatches};
  auto rows = Read(
      "SELECT s.blog_id FROM bb_blog_search s JOIN bb_blog b ON b.id = s.blog_id "
      "WHERE MATCH (s.terms) AGAINST (? IN BOOLEAN MODE) AND b.status = 1 "
      "ORDER BY MATCH (s.terms) AGAINST (? IN BOOLEAN MODE) DESC, b.created DESC, b.id DESC LIMIT ?",
      args);
  if (!rows) return rows.error();
  ids.reserve(rows->size());
  for (size_t i = 0; i < rows->size(); ++i) ids.push_back(IntOf((*rows)[i][0]));
  return ids;
}

tavro::Result<std::vector<Hit>> Hits(const std::vector<int64_t>& ids) {
  std::vector<Hit> out;
  if (ids.empty()) return out;
  std::string sql =
      "SELECT b.id, b.ident, b.title, b.keywords, DATE_FORMAT(b.created, '%Y-%m-%d'), "
      "DATE_FORMAT(b.created, '%e %M %Y'), c.ident, c.name, LEFT(t.content, 65536) "
      "FROM bb_blog b LEFT JOIN bb_catalog c ON c.id = b.catalog_id "
      "LEFT JOIN bb_blog_content t ON t.id = b.blog_content_id WHERE b.status = 1 AND b.id IN (";
  std::vector<tavro::sql::Value> args;
  for (int64_t id : ids) {
    sql += args.empty() ? "?" : ", ?";
    args.emplace_back(id);
  }
  sql += ")";
  auto rows = Read(sql, args);
  if (!rows) return rows.error();
  std::unordered_map<int64_t, Hit> byId;
  for (size_t i = 0; i < rows->size(); ++i) {
    auto row = rows->mutable_row(i);
    Hit h;
    h.Id = IntOf(row[0]);
    h.Ident = TextOf(row[1]);
    h.Title = TextOf(row[2]);
    h.Keywords = TextOf(row[3]);
    h.Date = TextOf(row[4]);
    h.DateText = TextOf(row[5]);
    h.CatalogIdent = TextOf(row[6]);
    h.CatalogName = TextOf(row[7]);
    h.Text = TextOf(row[8]);
    byId.emplace(h.Id, std::move(h));
  }
  for (int64_t id : ids) {
    auto it = byId.find(id);
    if (it != byId.end()) out.push_back(std::move(it->second));
  }
  return out;
}

}  // namespace models::search
