/*
 * Builds Atom and RSS XML documents from a Feed with pugixml. Both writers first add the
 * channel-level elements, then one entry or item per Feed entry, in the vector's order. Element
 * texts go through xml::AppendText and attribute texts through xml::SafeText. The finished tree is
 * serialised with xml::Serialise. Times are written in RFC 3339 form for Atom and RFC 822 form for
 * RSS.
 */
#include "util/feed_xml.h"

#include <pugixml.hpp>

#include "util/web_time.h"
#include "util/xml_text.h"
#include "util/xml_writer.h"

namespace util::feed {

namespace {

using xml::AppendText;

void Link(pugi::xml_node parent, const char* rel, const char* type, std::string_view href) {
  pugi::xml_node link = parent.append_child("link");
  link.append_attribute("rel") = rel;
  // A null type leaves the type attribute out.
  if (type) link.append_attribute("type") = type;
  link.append_attribute("href") = xml::SafeText(href).c_str();
}

}  // namespace

std::string WriteAtom(const Feed& feed) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("feed");
  // The Atom namespace is the default namespace, so every unprefixed child below is an Atom
  // element.
  root.append_attribute("xmlns") = "http://www.w3.org/2005/Atom";
  // Article bodies link images and pages by root-relative paths; readers resolve them here.
  root.append_attribute("xml:base") = xml::SafeText(feed.siteUrl).c_str();
  // The feed's Atom id is its own address.
  AppendText(root, "id", feed.selfUrl);
  AppendText(root, "title", feed.title);
  if (!feed.subtitle.empty()) AppendText(root, "subtitle", feed.subtitle);
  AppendText(root, "updated", webtime::Rfc3339(feed.updated));
  Link(root, "self", "application/atom+xml", feed.selfUrl);
  Link(root, "alternate", "text/html", feed.siteUrl);
  AppendText(root.append_child("author"), "name", feed.author);
  for (const Entry& e : feed.entries) {
    pugi::xml_node entry = root.append_child("entry");
    AppendText(entry, "id", e.id);
    AppendText(entry, "title", e.title);
    Link(entry, "alternate", "text/html", e.url);
    AppendText(entry, "published", webtime::Rfc3339(e.published));
    AppendText(entry, "updated", webtime::Rfc3339(e.updated));
    // AppendText returns the node it wrote, so the type attribute lands on that element. "html"
    // tells readers that the text is escaped HTML to be unescaped and rendered.
    AppendText(entry, "summary", e.summary).append_attribute("type") = "text";
    AppendText(entry, "content", e.contentHtml).append_attribute("type") = "html";
  }
  return xml::Serialise(doc);
}

std::string WriteRss(const Feed& feed) {
  pugi::xml_document doc;
  pugi::xml_node rss = doc.append_child("rss");
  rss.append_attribute("version") = "2.0";
  // Declares the prefixes that atom:link and content:encoded below rely on.
  rss.append_attribute("xmlns:atom") = "http://www.w3.org/2005/Atom";
  rss.append_attribute("xmlns:content") = "http://purl.org/rss/1.0/modules/content/";
  pugi::xml_node channel = rss.append_child("channel");
  AppendText(channel, "title", feed.title);
  AppendText(channel, "link", feed.siteUrl);
  // RSS requires a description; the title stands in when the blog has no resume.
  AppendText(channel, "description", feed.subtitle.empty() ? feed.title : feed.subtitle);
  AppendText(channel, "lastBuildDate", webtime::Rfc822(feed.updated));
  // The Atom self link gives RSS readers the feed's own address.
  pugi::xml_node self = channel.append_child("atom:link");
  self.append_attribute("href") = xml::SafeText(feed.selfUrl).c_str();
  self.append_attribute("rel") = "self";
  self.append_attribute("type") = "application/rss+xml";
  for (const Entry& e : feed.entries) {
    pugi::xml_node item = channel.append_child("item");
    AppendText(item, "title", e.title);
    AppendText(item, "link", e.url);
    // isPermaLink="false" because the guid is a tag URI, not an address to open.
    AppendText(item, "guid", e.id).append_attribute("isPermaLink") = "false";
    // The time it was written: an edit does not make an old article new to the reader.
    AppendText(item, "pubDate", webtime::Rfc822(e.published));
    // The plain summary goes here, and the full HTML goes in content:encoded.
    AppendText(item, "description", e.summary);
    AppendText(item, "content:encoded", e.contentHtml);
  }
  return xml::Serialise(doc);
}

}  // namespace util::feed
