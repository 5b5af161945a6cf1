#include "routers/router.h"

#include <memory>

#include "controllers/api_controller.h"
#include "controllers/article_controller.h"
#include "controllers/catalog_controller.h"
#include "controllers/feed_controller.h"
#include "controllers/login_controller.h"
#include "controllers/main_controller.h"
#include "controllers/me_controller.h"
#include "controllers/search_controller.h"
#include "controllers/response_headers.h"
#include "controllers/sitemap_controller.h"
#include "tavro/tavro.h"

namespace routers {

using namespace controllers;

void Init() {
  tavro::Router("/api/health", std::make_shared<ApiController>(), "get:Health;post:Health");
  tavro::Router("/api/markdown", std::make_shared<ApiController>(), "get:Markdown;post:Markdown");
  tavro::Router("/api/upload", std::make_shared<ApiController>(), "get:Upload;post:Upload");
  tavro::Router("/", std::make_shared<MainController>());
  tavro::Router("/article/:ident", std::make_shared<MainController>(), "get:Read");
  tavro::Router("/catalog/:ident", std::make_shared<MainController>(), "get:ListByCatalog");
  // A tag's name may hold a slash ("C/C++"): its address keeps it as %2F, which arrives decoded.
  tavro::Router("/tag/*", std::make_shared<MainController>(), "get:ListByTag");
  tavro::Router("/search", std::make_shared<SearchController>(), "get:Search");
  tavro::Router("/login", std::make_shared<LoginController>(), "get:Login;post:DoLogin");
  tavro::Router("/logout", std::make_shared<LoginController>(), "get:Logout");
  tavro::Router("/me", std::make_shared<MeController>(), "get:Default");
  tavro::Router("/me/catalog/add", std::make_shared<CatalogController>(), "get:Add;post:DoAdd");
  tavro::Router("/me/catalog/edit", std::make_shared<CatalogController>(), "get:Edit;post:DoEdit");
  tavro::Router("/me/catalog/del", std::make_shared<CatalogController>(), "get:Del");
  tavro::Router("/me/article/add", std::make_shared<ArticleController>(), "get:Add;post:DoAdd");
  tavro::Router("/me/article/edit", std::make_shared<ArticleController>(), "get:Edit;post:DoEdit");
  tavro::Router("/me/article/del", std::make_shared<ArticleController>(), "get:Del");
  tavro::Router("/me/article/draft", std::make_shared<ArticleController>(), "get:Draft");
  // For feed readers and crawlers, beside the pages above.
  tavro::Router("/feed.xml", std::make_shared<FeedController>(), "get:Atom");
  tavro::Router("/rss.xml", std::make_shared<FeedController>(), "get:Rss");
  tavro::Router("/catalog/:ident/feed.xml", std::make_shared<FeedController>(), "get:CatalogAtom");
  tavro::Router("/tag/*/feed.xml", std::make_shared<FeedController>(), "get:TagAtom");
  tavro::Router("/sitemap.xml", std::make_shared<SitemapController>(), "get:Sitemap");
  tavro::Router("/robots.txt", std::make_shared<SitemapController>(), "get:Robots");

  // Ahead of the static-file step, so that every answer carries the blog's headers: static
  // files, redirects and error pages too. It writes no answer; route parameters it matched are
  // dropped again.
  if (tavro::Error e = tavro::ZelApp->Handlers->InsertFilter("/*", tavro::BeforeStatic, ResponseHeaders, {false, true}))
    tavro::ExitWithError(e);
}

}  // namespace routers
