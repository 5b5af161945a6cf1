#include "controllers/search_controller.h"

#include <algorithm>

#include "controllers/unavailable.h"
#include "g/markdown_cache.h"
#include "models/search/search.h"
#include "tavro/tmpl/to_value.h"
#include "tavro/logs/log.h"
#include "util/article_text.h"
#include "util/search_text.h"

namespace controllers {

namespace {
constexpr const char* kLayout = "layout/default.html";
constexpr int64_t kPerPage = 10;
constexpr std::size_t kSnippetChars = 200;

// What the result list shows of one article: title and snippet with the query's words marked
// (both escaped first), its catalog and its day.
tavro::tmpl::Value ResultValue(const models::search::Hit& h, const util::search::Query& query) {
  const std::string plain =
      util::article::PlainText(util::article::BodyOf(g::RenderMarkdownCached(h.Text)));
  tavro::tmpl::Map m;
  m["Ident"] = h.Ident;
  m["Title"] = tavro::tmpl::Value::html(util::search::Marked(h.Title, query));
  m["Keywords"] = h.Keywords;
  m["Created"] = tavro::tmpl::to_value(h.Created);
  m["CatalogIdent"] = h.CatalogIdent;
  m["CatalogName"] = h.CatalogName;
  m["Snippet"] = tavro::tmpl::Value::html(util::search::Snippet(plain, query, kSnippetChars));
  return tavro::tmpl::Value(std::move(m));
}

}  // namespace

void SearchController::Prepare() {
  BaseController::Prepare();
  if (!IsAdmin) publicPage_.Enter();
}

void SearchController::Search() {
  const std::string q = GetString("q");
  // Shown back in the field and the title; bytes that are no UTF-8 could not be shown anyway.
  const std::string shown = util::search::ValidUtf8(q);
  Data["Query"] = shown;
  Data["PageTitle"] = "Search";
  Layout = kLayout;
  TplName = "search.html";
  if (util::search::CharCount(q) > kMaxQueryChars) {
    Data["TooLong"] = static_cast<int64_t>(kMaxQueryChars);
    // The page with its status: the dispatch renders only pages of a status not yet chosen.
    Ctx->Output.SetStatus(400);
    if (tavro::Error err = Render()) {
      tavro::logs::Error(err);
      if (!Ctx->ResponseWriter.Started) Ctx->ResponseWriter.WriteHeader(500);
    }
    return;
  }
  const util::search::Query query = util::search::ParseQuery(q);
  if (query.empty()) return;
  Data["Searched"] = true;
  Data["PageTitle"] = "Search: " + shown;

  const std::vector<int64_t> ids = Found(*this, models::search::MatchingIds(query));
  auto pager = SetPaginator(kPerPage, static_cast<int64_t>(ids.size()));
  const auto from = std::min(static_cast<size_t>(pager->Offset()), ids.size());
  const auto to = std::min(from + static_cast<size_t>(kPerPage), ids.size());
  const std::vector<int64_t> page(ids.begin() + static_cast<std::ptrdiff_t>(from),
                                  ids.begin() + static_cast<std::ptrdiff_t>(to));
  tavro::tmpl::List results;
  for (const auto& hit : Found(*this, models::search::Hits(page))) results.push_back(ResultValue(hit, query));
  Data["Total"] = static_cast<int64_t>(ids.size());
  // Only the best kMaxMatches are ranked: a count at that limit may hide more.
  Data["More"] = static_cast<int64_t>(ids.size()) >= models::search::kMaxMatches;
  Data["Results"] = tavro::tmpl::Value(std::move(results));
}

}  // namespace controllers
