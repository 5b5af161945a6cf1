#pragma once
// The public pages: home, one article, the published articles of one catalog or one tag.
#include <boost/describe/class.hpp>


#include "controllers/base_controller.h"
#include "models/public_reads.h"

namespace controllers {

class MainController : public BaseController {
 public:
  // The common page data, then reads from a replica unless the administrator is logged in: what
  // they just changed must show on the page they go to next.
  void Prepare() override;
  // GET /: the catalogs.
  void Get() override;
  // GET /article/:ident: the article, its view count raised by one.
  void Read();
  // GET /catalog/:ident: the catalog's published articles, paged by "limit" and "p".
  void ListByCatalog();
  // GET /tag/<name>: the published articles carrying the tag, newest first, paged by "limit" and
  // "p"; a tag none carries gets the 404 page.
  void ListByTag();

 private:
  models::PublicPage publicPage_;

  BOOST_DESCRIBE_CLASS(MainController, (BaseController), (Read, ListByCatalog, ListByTag), (), ())
};

}  // namespace controllers
