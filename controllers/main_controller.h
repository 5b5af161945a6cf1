#pragma once
// The public pages: home, one article, the published articles of one catalog.
#include <boost/describe/class.hpp>

#include "controllers/base_controller.h"

namespace controllers {

class MainController : public BaseController {
 public:
  // GET /: the catalogs.
  void Get() override;
  // GET /article/:ident: the article, its view count raised by one.
  void Read();
  // GET /catalog/:ident: the catalog's published articles, paged by "limit" and "p".
  void ListByCatalog();

  BOOST_DESCRIBE_CLASS(MainController, (BaseController), (Read, ListByCatalog), (), ())
};

}  // namespace controllers
