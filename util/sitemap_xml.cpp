/*
 * Builds sitemap XML through one helper: a root element in the sitemaps namespace and one child
 * per Url, holding its loc and an optional lastmod in RFC 3339 form. The two public functions
 * differ only in element names.
 */
#include "util/sitemap_xml.h"

#include <pugixml.hpp>

#include "util/web_time.h"
#include "util/xml_writer.h"

namespace util::sitemap {

namespace {

constexpr const char* kNamespace = "http://www.sitemaps.org/schemas/sitemap/0.9";

std::string Write(const char* rootName, const char* itemName, std::span<const Url> urls) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child(rootName);
  root.append_attribute("xmlns") = kNamespace;
  for (const Url& u : urls) {
    pugi::xml_node item = root.append_child(itemName);
    xml::AppendText(item, "loc", u.loc);
    // An unset lastmod leaves the element out.
    if (u.lastmod) xml::AppendText(item, "lastmod", webtime::Rfc3339(*u.lastmod));
  }
  return xml::Serialise(doc);
}

}  // namespace

std::string WriteUrlSet(std::span<const Url> urls) { return Write("urlset", "url", urls); }

std::string WriteIndex(std::span<const Url> sitemaps) { return Write("sitemapindex", "sitemap", sitemaps); }

}  // namespace util::sitemap
