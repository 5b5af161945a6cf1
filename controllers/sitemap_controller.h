#pragma once
// What crawlers read: the sitemap of every public page and, when no robots.txt is on disk, a
// built-in one that points at it.
#include <boost/describe/class.hpp>


#include "models/public_reads.h"
#include "tavro/controller.h"

namespace controllers {

class SitemapController : public tavro::Controller {
 public:
  // Its reads go to a replica.
  void Prepare() override { publicPage_.Enter(); }
  // GET /sitemap.xml: home, every catalog and every published article with its last change.
  // Past the per-document limit it answers a sitemap index of /sitemap.xml?page=N, N from 1.
  void Sitemap();
  // GET /robots.txt (only reached when no robots.txt file is served): the sitemap's address
  // and /me kept out of crawls.
  void Robots();

 private:
  models::PublicPage publicPage_;

  BOOST_DESCRIBE_CLASS(SitemapController, (), (Sitemap, Robots), (), ())
};

}  // namespace controllers
