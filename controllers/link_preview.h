#pragma once
// What link-preview fetchers and search engines read in an article page's head: the canonical
// address, OpenGraph and summary-card values.
#include <string>
#include <string_view>

#include "g/markdown_cache.h"
#include "models/models.h"
#include "tavro/tmpl/value.h"

namespace controllers {

// The "LinkPreview" page data of an article: URL (canonical, absolute), Title, Description (the
// first paragraph as plain text, shortened), SiteName, Card ("summary" or
// "summary_large_image"), and Image (absolute) only when the article shows an image or its
// catalog has one. `base` is the blog's absolute address, `body` the rendered article.
tavro::tmpl::Map ArticlePreview(std::string_view base, const models::Blog& blog, const models::Catalog* catalog,
                                const g::RenderedBody& body);

}  // namespace controllers
