#pragma once
// Atom 1.0 and RSS 2.0 documents of the newest articles. Every text goes through
// util::xml::SafeText, so stored titles and bodies of any kind give well-formed XML.
#include <chrono>
#include <string>
#include <vector>

namespace util::feed {

struct Entry {
  std::string title;
  std::string id;           // stable id (a tag URI), kept when the article's address changes
  std::string url;          // absolute address of the article page
  std::string summary;      // plain text: the first paragraph
  std::string contentHtml;  // the rendered body, written escaped
  std::chrono::sys_seconds published{};  // when it was written
  std::chrono::sys_seconds updated{};    // its last change
};

struct Feed {
  std::string title;
  std::string subtitle;
  std::string siteUrl;  // the page the feed belongs to (home or a catalog page)
  std::string selfUrl;  // the feed's own address
  std::string author;
  std::chrono::sys_seconds updated{};  // of the newest entry; the epoch when there is none
  std::vector<Entry> entries;
};

// The feed as an Atom 1.0 document (summary as text, content as escaped HTML).
std::string WriteAtom(const Feed& feed);
// The feed as an RSS 2.0 document (description the summary, content:encoded the HTML, pubDate
// the publication time).
std::string WriteRss(const Feed& feed);

}  // namespace util::feed
