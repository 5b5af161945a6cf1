#pragma once
// The blog's feeds: Atom and RSS of the newest published articles, and an Atom feed per
// catalog. A reader's conditional request that matches costs one statement and no rendering.
#include <string>
#include <vector>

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
  // GET /tag/<name>/feed.xml: Atom 1.0 of one tag; a tag no published article carries gets the
  // 404 page.
  void TagAtom();

 private:
  enum class Format { Atom, Rss };
  // What a feed covers: the whole blog (kind empty), or one catalog or tag.
  struct Scope {
    std::string kind;    // "", "catalog" or "tag"
    std::string key;     // the catalog's ident or the tag's name
    std::string name;    // shown before the blog's title
    std::string resume;  // the subtitle
    std::string path = "/";  // the page it belongs to, below the blog's address
  };
  void serve(Format format, const Scope& scope, const std::vector<models::Blog>& newest);

  models::PublicPage publicPage_;

  BOOST_DESCRIBE_CLASS(FeedController, (), (Atom, Rss, CatalogAtom, TagAtom), (), ())
};

}  // namespace controllers
