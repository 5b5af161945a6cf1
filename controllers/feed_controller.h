#pragma once
// The blog's feeds: Atom and RSS of the newest published articles, and an Atom feed per
// catalog. A reader's conditional request that matches costs one statement and no rendering.
#include <boost/describe/class.hpp>


#include "models/models.h"
#include "models/public_reads.h"
#include "tavro/controller.h"

namespace controllers {

// Built on the framework's controller, not the blog's base: feeds show none of the common page
// data, and a conditional request should read nothing it does not need.
class FeedController : public tavro::Controller {
 public:
  // Its reads go to a replica.
  void Prepare() override { publicPage_.Enter(); }
  // GET /feed.xml: Atom 1.0.
  void Atom();
  // GET /rss.xml: RSS 2.0.
  void Rss();
  // GET /catalog/:ident/feed.xml: Atom 1.0 of one catalog; an unknown catalog gets the 404 page.
  void CatalogAtom();

 private:
  enum class Format { Atom, Rss };
  void serve(Format format, const models::Catalog* catalog);

  models::PublicPage publicPage_;

  BOOST_DESCRIBE_CLASS(FeedController, (), (Atom, Rss, CatalogAtom), (), ())
};

}  // namespace controllers
