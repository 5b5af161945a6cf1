/*
 * Makes feed content usable away from its page, and makes host names and tag-URI entry ids.
 * AbsoluteLinks scans the HTML tag by tag. It finds each quoted href or src value, unescapes it
 * with Unescape, resolves it against the page address with Boost.URL, and writes the result back
 * HTML-escaped. Every byte between the rewritten values is copied through unchanged.
 */
#include "util/feed_links.h"

#include <cctype>

#include <boost/url.hpp>
#include <fmt/format.h>

#include "tavro/http/responses.h"

namespace util::feed {

namespace {

// The entities the renderer writes inside attribute values; anything else stays as written.
std::string Unescape(std::string_view v) {
  // Both the decimal and the hex form of the apostrophe are listed, since either may appear.
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&#x27;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size();) {
    bool matched = false;
    if (v[i] == '&')
      for (const auto& [name, ch] : kEntities)
        if (v.substr(i, name.size()) == name) {
          out += ch;
          i += name.size();
          matched = true;
          break;
        }
    // An "&" that begins none of the listed entities is kept as written.
    if (!matched) out += v[i++];
  }
  return out;
}


bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':'; }

// Whether html[at..] starts attribute `name` (any letter case) preceded by white space.
bool AttributeAt(std::string_view html, size_t at, std::string_view name) {
  // The name must follow white space, so "data-src" never matches. The +2 guarantees that the byte
  // after the name exists before it is read.
  if (at == 0 || !std::isspace(static_cast<unsigned char>(html[at - 1]))) return false;
  if (html.size() - at < name.size() + 2) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(html[at + i])) != name[i]) return false;
  // The byte after the name must not continue it, so "srcset" is not taken for src.
  return !IsNameChar(html[at + name.size()]) || html[at + name.size()] == '=';
}

}  // namespace

std::string AbsoluteLinks(std::string_view html, std::string_view pageUrl) {
  auto base = boost::urls::parse_uri(pageUrl);
  // A page address that does not parse leaves the HTML unchanged.
  if (!base) return std::string(html);
  std::string out;
  out.reserve(html.size() + html.size() / 8);
  size_t copied = 0;
  // Tracks whether the scan is between "<" and ">". Outside a tag the loop jumps straight to the
  // next "<".
  bool inTag = false;
  for (size_t i = 0; i < html.size(); ++i) {
    if (!inTag) {
      // Text between tags holds no attribute: on to the next tag.
      i = html.find('<', i);
      if (i == std::string_view::npos) break;
    }
    const char c = html[i];
    if (c == '<') inTag = true;
    if (c == '>') inTag = false;
    // "| 0x20" folds ASCII letters to lower case, so only h/H and s/S can start a wanted
    // attribute. Every byte inside a tag is tested this way.
    const char lower = static_cast<char>(c | 0x20);
    if (!inTag || (lower != 'h' && lower != 's')) continue;
    if (!(AttributeAt(html, i, "href") || AttributeAt(html, i, "src"))) continue;
    // Points just past the name: 4 bytes for href, 3 for src.
    size_t eq = i + (std::tolower(static_cast<unsigned char>(c)) == 'h' ? 4 : 3);
    while (eq < html.size() && html[eq] == ' ') ++eq;
    if (eq >= html.size() || html[eq] != '=') continue;
    size_t quote = eq + 1;
    while (quote < html.size() && html[quote] == ' ') ++quote;
    if (quote >= html.size() || (html[quote] != '"' && html[quote] != '\'')) continue;
    const size_t end = html.find(html[quote], quote + 1);
    // An unclosed quote stops the scan, and the rest is copied unchanged below.
    if (end == std::string_view::npos) break;
    const std::string value = Unescape(html.substr(quote + 1, end - quote - 1));
    i = end;  // the value's own text holds no attribute to look at
    auto ref = boost::urls::parse_uri_reference(value);
    // Values with a scheme (https:, mailto:, data:) stay as written, and so do values that do not
    // parse.
    if (!ref || ref->has_scheme()) continue;
    boost::urls::url resolved;
    if (!boost::urls::resolve(*base, *ref, resolved)) continue;
    out.append(html.substr(copied, quote + 1 - copied));
    out += tavro::http::HTMLEscape(resolved.buffer());
    copied = end;
  }
  out.append(html.substr(copied));
  return out;
}

std::string HostOf(std::string_view address) {
  auto url = boost::urls::parse_uri(address);
  if (!url) return {};
  // encoded_host leaves out the port and the userinfo.
  std::string host(url->encoded_host());
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

std::string EntryId(std::string_view authority, std::chrono::sys_seconds created, int64_t articleId) {
  // The date is the UTC calendar day of `created`, written as YYYY-MM-DD with zero padding.
  // Example: authority "blog.example" and id 42 give "tag:blog.example,YYYY-MM-DD:article:42".
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(created)};
  return fmt::format("tag:{},{:04}-{:02}-{:02}:article:{}", authority, static_cast<int>(day.year()),
                     static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()), articleId);
}

}  // namespace util::feed
