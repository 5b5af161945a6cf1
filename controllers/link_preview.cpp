/*
 * Builds the link-preview map for one article from its blog row, its optional catalog and the
 * rendered body, with each address made absolute against the blog's base.
 */
#include "controllers/link_preview.h"

#include "g/g.h"
#include "util/article_text.h"
#include "util/site_url.h"

namespace controllers {

namespace {
// Longer descriptions are cut by the previewers themselves, mid-word.
constexpr std::size_t kDescriptionChars = 300;
}  // namespace

tavro::tmpl::Map ArticlePreview(std::string_view base, const models::Blog& blog, const models::Catalog* catalog,
                                const g::RenderedBody& body) {
  tavro::tmpl::Map m;
  std::string url(base);
  url.append("/article/").append(util::site::PathSegment(blog.Ident));
  m["URL"] = std::move(url);
  m["Title"] = blog.Title;
  m["SiteName"] = g::BlogTitle;
  std::string description = util::article::Shorten(body.firstParagraph, kDescriptionChars);
  // An article whose first paragraph shortens to nothing, such as one with an empty body, falls
  // back to its title.
  m["Description"] = description.empty() ? blog.Title : std::move(description);
  std::string image = util::site::Absolute(base, body.firstImage);
  // The article's own first image comes first. The catalog's picture is tried only when that gives
  // no address, and the card type follows whether either one did.
  if (image.empty() && catalog) image = util::site::Absolute(base, catalog->ImgUrl);
  m["Card"] = image.empty() ? "summary" : "summary_large_image";
  if (!image.empty()) m["Image"] = std::move(image);
  return m;
}

}  // namespace controllers
