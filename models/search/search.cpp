#include "models/search/search.h"

#include <string_view>
#include <unordered_map>

#include "models/public_reads.h"
#include "models/search/search_reads.h"
#include "tavro/orm/convert.h"
#include "tavro/orm/db_alias.h"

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
  const std::vector<util::search::Slot> slots = util::search::Slots(query);
  if (slots.empty()) return ids;
  // A slot's test of a term row; prefixes come from one CJK character, which holds no wildcard.
  auto test = [](const util::search::Slot& s) { return s.prefix ? "t.term LIKE ?" : "t.term = ?"; };
  auto value = [](const util::search::Slot& s) { return s.prefix ? s.term + "%" : s.term; };
  std::vector<tavro::sql::Value> args;
  std::string sql;
  // Drafts are left out here rather than kept out of the index, so that a change of status
  // needs no index write to show.
  // The join order and the key are given: the server's own estimate for a term that most
  // articles have scans every article instead, a hundred times slower.
  if (slots.size() == 1 && !slots[0].prefix) {
    // One term: its rows in the key's order are the ranking, so only the best are read.
    sql = "SELECT STRAIGHT_JOIN t.blog_id FROM bb_blog_terms t FORCE INDEX (PRIMARY) JOIN bb_blog b ON b.id = t.blog_id "
          "WHERE t.term = ? AND b.status = 1 ORDER BY t.weight DESC, t.blog_id DESC LIMIT ?";
    args.emplace_back(slots[0].term);
  } else {
    // Every slot needs a row of the article (a prefix may match several); the weights of its
    // rows add up. Articles are grouped before the headers are read.
    sql = "SELECT STRAIGHT_JOIN g.blog_id FROM (SELECT t.blog_id, SUM(t.weight) AS w FROM bb_blog_terms t "
          "FORCE INDEX (PRIMARY) WHERE ";
    for (size_t i = 0; i < slots.size(); ++i) {
      sql += i == 0 ? "" : " OR ";
      sql += test(slots[i]);
      args.emplace_back(value(slots[i]));
    }
    sql += " GROUP BY t.blog_id HAVING ";
    for (size_t i = 0; i < slots.size(); ++i) {
      sql += i == 0 ? "MAX(" : " AND MAX(";
      sql += test(slots[i]);
      sql += ") = 1";
      args.emplace_back(value(slots[i]));
    }
    sql += ") g JOIN bb_blog b ON b.id = g.blog_id WHERE b.status = 1 ORDER BY g.w DESC, g.blog_id DESC LIMIT ?";
  }
  args.emplace_back(kMaxMatches);
  auto rows = Read(sql, args);
  if (!rows) return rows.error();
  ids.reserve(rows->size());
  for (size_t i = 0; i < rows->size(); ++i) ids.push_back(IntOf((*rows)[i][0]));
  return ids;
}

tavro::Result<std::vector<Hit>> Hits(const std::vector<int64_t>& ids) {
  std::vector<Hit> out;
  if (ids.empty()) return out;
  std::string sql =
      "SELECT b.id, b.ident, b.title, b.keywords, b.created, c.ident, c.name, LEFT(t.content, 65536) "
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
  // The database's times are in the connection's zone; the pages show them as the mapper reads
  // them, so a result is dated as its article page is.
  const tavro::orm::alias* source = PublicReads().Alias();
  const date::time_zone* tz = source ? source->TZ : nullptr;
  std::unordered_map<int64_t, Hit> byId;
  for (size_t i = 0; i < rows->size(); ++i) {
    auto row = rows->mutable_row(i);
    Hit h;
    h.Id = IntOf(row[0]);
    h.Ident = TextOf(row[1]);
    h.Title = TextOf(row[2]);
    h.Keywords = TextOf(row[3]);
    if (auto created = tavro::orm::parseTimeText(TextOf(row[4]), tz, nullptr)) h.Created = *created;
    h.CatalogIdent = TextOf(row[5]);
    h.CatalogName = TextOf(row[6]);
    h.Text = TextOf(row[7]);
    byId.emplace(h.Id, std::move(h));
  }
  for (int64_t id : ids) {
    auto it = byId.find(id);
    if (it != byId.end()) out.push_back(std::move(it->second));
  }
  return out;
}

}  // namespace models::search
