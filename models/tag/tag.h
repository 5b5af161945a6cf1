#pragma once
// Tags: an article's keywords, kept as rows of bb_blog_tag beside its header so that a tag's page
// finds its articles by the key. The article store writes them in the transaction of each save,
// edit and delete; the pages here read only published articles.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "models/models.h"
#include "tavro/base/error.h"
#include "tavro/orm/orm.h"

namespace models::tag {

// Replaces the article's tag rows with those of `keywords`, through `tx` (the caller's
// transaction).
tavro::Error Replace(tavro::orm::Ormer& tx, int64_t blogId, std::string_view keywords);
// Adds the tag rows of `keywords` for a new article (one without any) through `tx`.
tavro::Error Add(tavro::orm::Ormer& tx, int64_t blogId, std::string_view keywords);
// Deletes the article's tag rows through `tx`.
tavro::Error Forget(tavro::orm::Ormer& tx, int64_t blogId);

// A tag as its page heads it: the spelling of its newest published article and how many
// published articles carry it; an empty name (count 0) when none does.
struct Tag {
  std::string name;
  int64_t count = 0;
};
// The tag named `name` (letter case and surrounding spaces aside); no query for a name that is
// empty or that the table cannot hold.
tavro::Result<Tag> Find(std::string_view name);

// One page of the tag's published articles, newest first (then by id), headers only.
tavro::Result<std::vector<Blog>> Page(std::string_view name, int64_t offset, int64_t limit);

// The tags of an article's keywords with their addresses, for its page.
struct Link {
  std::string Name;
  std::string Path;  // /tag/<name>, percent-encoded
};
BOOST_DESCRIBE_STRUCT(Link, (), (Name, Path))
std::vector<Link> Links(std::string_view keywords);

}  // namespace models::tag
