/*
 * Declares three blog records with Boost.Describe so their members can be listed. Each gives
 * per-field column options through OrmTags and a table engine string through TableEngine.
 * RegisterBlogModels registers all three with the "bb_" prefix, which gives the table names
 * bb_catalog and bb_blog seen in the tests.
 */
#pragma once
// The blog's three records as the tests use them (the same declarations the blog registers).
#include <boost/describe.hpp>

#include <memory>
#include <string>

#include "tavro/orm/orm.h"

namespace models {

struct BlogContent {
  int64_t Id = 0;
  std::string Content;
  std::string HTMLContent;
  // "-" gives HTMLContent no column, and type(text) sets the column type for Content.
  static tavro::orm::Tags OrmTags() { return {{"Content", "type(text)"}, {"HTMLContent", "-"}}; }
  std::string TableEngine() const { return "INNODB DEFAULT CHARSET=utf8 COLLATE=utf8_general_ci"; }
};
BOOST_DESCRIBE_STRUCT(BlogContent, (), (Id, Content, HTMLContent))

struct Catalog {
  int64_t Id = 0;
  std::string Ident;
  std::string Name;
  std::string Resume;
  long long DisplayOrder = 0;
  std::string ImgUrl;
  static tavro::orm::Tags OrmTags() { return {{"Ident", "unique"}}; }
  std::string TableEngine() const { return "INNODB DEFAULT CHARSET=utf8 COLLATE=utf8_general_ci"; }
};
BOOST_DESCRIBE_STRUCT(Catalog, (), (Id, Ident, Name, Resume, DisplayOrder, ImgUrl))

struct Blog {
  int64_t Id = 0;
  std::string Ident;
  std::string Title;
  std::string Keywords;
  int64_t CatalogId = 0;
  // Content is tagged "-" and has no column; as the read tests show, Read resets it to null.
  std::shared_ptr<BlogContent> Content;
  int64_t BlogContentId = 0;
  int64_t BlogContentLastUpdate = 0;
  int8_t Type = 0;
  int8_t Status = 0;
  int64_t Views = 0;
  tavro::orm::Time Created{};
  static tavro::orm::Tags OrmTags() {
    return {{"Ident", "unique"}, {"Keywords", "null"},         {"CatalogId", "index"},
            {"Content", "-"},    {"BlogContentId", "unique"}, {"Created", "auto_now_add;type(datetime)"}};
  }
  std::string TableEngine() const { return "INNODB DEFAULT CHARSET=utf8 COLLATE=utf8_general_ci"; }
};
// The described member order is the column order of every generated statement, with Content left
// out.
BOOST_DESCRIBE_STRUCT(Blog, (), (Id, Ident, Title, Keywords, CatalogId, Content, BlogContentId, BlogContentLastUpdate,
                                 Type, Status, Views, Created))

inline void RegisterBlogModels() { tavro::orm::RegisterModelWithPrefix("bb_", Catalog{}, Blog{}, BlogContent{}); }

}  // namespace models
