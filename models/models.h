#pragma once
// The blog's records: a catalog (a category of articles), an article header and an article body.
// They are stored in bb_catalog, bb_blog and bb_blog_content (db/schema.sql); the stores under
// models/catalog and models/blog are the only code that reads and writes them.
#include <boost/describe.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "tavro/orm/orm.h"
#include "tavro/tmpl/value.h"

namespace models {

// Engine clause of the three tables.
inline constexpr const char* kTableEngine = "INNODB DEFAULT CHARSET=utf8 COLLATE=utf8_general_ci";

// A category of articles.
struct Catalog {
  int64_t Id = 0;
  std::string Ident;  // English identifier used in addresses (/catalog/:ident); unique
  std::string Name;
  std::string Resume;
  long long DisplayOrder = 0;  // higher values come first in lists
  std::string ImgUrl;

  static tavro::orm::Tags OrmTags() { return {{"Ident", "unique"}}; }
  std::string TableEngine() const { return kTableEngine; }
};
BOOST_DESCRIBE_STRUCT(Catalog, (), (Id, Ident, Name, Resume, DisplayOrder, ImgUrl))

// An article's body.
struct BlogContent {
  int64_t Id = 0;
  std::string Content;  // the Markdown text
  // Not stored: the article store fills it with the Markdown text unchanged, as HTML-safe text.
  tavro::tmpl::Value HTMLContent;

  static tavro::orm::Tags OrmTags() { return {{"Content", "type(text)"}, {"HTMLContent", "-"}}; }
  std::string TableEngine() const { return kTableEngine; }
};
BOOST_DESCRIBE_STRUCT(BlogContent, (), (Id, Content, HTMLContent))

// An article's header; its body is the BlogContent row named by BlogContentId.
struct Blog {
  int64_t Id = 0;
  std::string Ident;  // English identifier used in addresses (/article/:ident); unique
  std::string Title;
  std::string Keywords;  // nullable column; NULL reads as ""
  int64_t CatalogId = 0;
  // Not stored: the body, attached in memory by the article store.
  std::shared_ptr<BlogContent> Content;
  int64_t BlogContentId = 0;
  int64_t BlogContentLastUpdate = 0;  // seconds since 1970-01-01 UTC of the last body change
  int8_t Type = 0;
  int8_t Status = 0;  // 0 draft, 1 published
  int64_t Views = 0;
  tavro::orm::Time Created{};  // set by the mapper on insert

  static tavro::orm::Tags OrmTags() {
    return {{"Ident", "unique"},  {"Keywords", "null"},        {"CatalogId", "index"},
            {"Content", "-"},     {"BlogContentId", "unique"}, {"Created", "auto_now_add;type(datetime)"}};
  }
  std::string TableEngine() const { return kTableEngine; }
};
BOOST_DESCRIBE_STRUCT(Blog, (), (Id, Ident, Title, Keywords, CatalogId, Content, BlogContentId, BlogContentLastUpdate,
                                 Type, Status, Views, Created))

// Registers the three records with the table prefix "bb_" (bb_catalog, bb_blog, bb_blog_content).
// Called once by the process entry, before the first mapper handle is made.
void RegisterModels();

}  // namespace models
