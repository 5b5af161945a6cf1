// A list page of about 10 KB (layout + content, range over 50 records, a few function calls,
// HTML escaping on), rendered by the engine and by a hand-written C++ function producing the
// same bytes with the same escaping.
#include <benchmark/benchmark.h>

#include <boost/describe/class.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tavro/tmpl/template.h"

namespace bench {
// Record rendered for each list item. It is described so the templates can reach its fields by
// name, as $p.Title does in kContent.
struct Post {
  std::int64_t Id = 0;
  std::string Title;
  std::string Author;
  std::string Summary;
  std::vector<std::string> Tags;
  std::int64_t Comments = 0;
};
BOOST_DESCRIBE_STRUCT(Post, (), (Id, Title, Author, Summary, Tags, Comments))
}  // namespace bench

namespace {

using namespace tavro::tmpl;

const char* kLayout = R"(<!DOCTYPE html>
<html><head><title>{{.Title}}</title>
<link rel="stylesheet" href="/static/css/site.css">
<script>var page = {{.PageNum}};</script>
</head><body>
<nav><a href="/">Home</a> <a href="/catalog/{{.Catalog}}">{{.CatalogName}}</a></nav>
<main>{{.LayoutContent}}</main>
<footer>{{.Footer}}</footer></body></html>
)";

// The {{- markers drop the newline before them. That is why hand_content writes no newline after
// the ul tag or after </li>, and why each item begins with "\n<li".
const char* kContent = R"(<h1>{{.CatalogName}}</h1>
<ul class="posts">
{{- range $i, $p := .Posts}}
<li id="post-{{$p.Id}}"{{if eq $i 0}} class="first"{{end}}>
  <a href="/article/{{$p.Id}}?from={{$.Catalog}}">{{$p.Title}}</a>
  <p>{{$p.Summary}}</p>
  <span class="meta">{{printf "%d comments" $p.Comments}}, {{len $p.Tags}} tags: {{range $p.Tags}}<a href="/tag/{{.}}">{{.}}</a> {{end}}</span>
</li>
{{- end}}
</ul>
)";

// Every fifth title (i = 0, 5, ...) carries <, > and &, and every summary an &, so escaping runs
// on real input. Each post has one tag: web for odd i, notes for even i.
std::vector<bench::Post> make_posts() {
  std::vector<bench::Post> posts;
  for (int i = 0; i < 50; ++i) {
    bench::Post p;
    p.Id = 1000 + i;
    p.Title = "Post number " + std::to_string(i) + (i % 5 == 0 ? " <with> tags & more" : " about templates");
    p.Author = i % 3 ? "Ann" : "Bob \"the builder\"";
    p.Summary = "A short summary & a few words.";
    p.Tags = {i % 2 ? "web" : "notes"};
    p.Comments = i * 3;
    posts.push_back(std::move(p));
  }
  return posts;
}

Value make_data(const std::vector<bench::Post>& posts) {
  Value d;
  // Title, Catalog and CatalogName hold characters that need escaping. Catalog also appears in
  // URLs, where it is percent-encoded first.
  d.set("Title", "Notes & essays");
  d.set("PageNum", 2);
  d.set("Catalog", "notes & essays");
  d.set("CatalogName", "Notes <all>");
  d.set("Footer", "(c) the author");
  d.set("Posts", to_value(posts));
  return d;
}

// --- the hand-written version -----------------------------------------------------------

void html(std::string& out, std::string_view s) {
  // Escapes HTML text one character at a time, and NUL becomes the UTF-8 bytes of U+FFFD. For
  // example, "Notes <all>" becomes "Notes &lt;all&gt;".
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '+': out += "&#43;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out += c;
    }
  }
}

// RFC 3986 unreserved characters, which are never percent-encoded.
bool unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// URL part escaping (normalize keeps reserved characters), followed by attribute escaping.
void url_attr(std::string& out, std::string_view s, bool normalize) {
  static const char* hex = "0123456789abcdef";
  std::string tmp;
  for (char c : s) {
    // Worked example: "notes & essays" with normalize false gives notes%20%26%20essays. With
    // normalize true the & is kept and then HTML-escaped, giving notes%20&amp;%20essays.
    bool keep = unreserved(c) || (normalize && std::string_view("!#$&*+,/:;=?@[]").find(c) != std::string_view::npos);
    if (keep) {
      tmp += c;
    } else {
      tmp += '%';
      // Each byte that is not kept becomes % plus two lowercase hex digits, high nibble first. The
      // unsigned cast keeps bytes above 0x7f from indexing with a negative value.
      tmp += hex[static_cast<unsigned char>(c) >> 4];
      tmp += hex[static_cast<unsigned char>(c) & 15];
    }
  }
  html(out, tmp);
}

void hand_content(std::string& out, const Value& d, const std::vector<bench::Post>& posts) {
  out += "<h1>";
  html(out, d.get("CatalogName").str());
  out += "</h1>\n<ul class=\"posts\">";
  // Made once, because it goes into every item's link.
  std::string catalog(d.get("Catalog").str());
  char num[32];
  for (std::size_t i = 0; i < posts.size(); ++i) {
    const auto& p = posts[i];
    std::string id = std::to_string(p.Id);
    out += "\n<li id=\"post-";
    // The id goes through HTML escaping like every other value in the page, even though digits
    // never change.
    html(out, id);
    out += "\"";
    if (i == 0) out += " class=\"first\"";
    out += ">\n  <a href=\"/article/";
    url_attr(out, id, true);
    out += "?from=";
    url_attr(out, catalog, false);
    out += "\">";
    html(out, p.Title);
    out += "</a>\n  <p>";
    html(out, p.Summary);
    out += "</p>\n  <span class=\"meta\">";
    // Formats the comment count as the template's printf call does, then escapes it like any other
    // output.
    std::snprintf(num, sizeof num, "%lld comments", static_cast<long long>(p.Comments));
    html(out, num);
    out += ", ";
    html(out, std::to_string(p.Tags.size()));
    out += " tags: ";
    for (const auto& t : p.Tags) {
      out += "<a href=\"/tag/";
      url_attr(out, t, true);
      out += "\">";
      html(out, t);
      out += "</a> ";
    }
    out += "</span>\n</li>";
  }
  out += "\n</ul>\n";
}

void hand_page(std::string& out, const Value& d, const std::vector<bench::Post>& posts) {
  // The content is rendered first, as Engine::page renders list.html before layout.html. It is
  // then appended as it is, with no second escaping, like LayoutContent.
  std::string content;
  hand_content(content, d, posts);
  out += "<!DOCTYPE html>\n<html><head><title>";
  html(out, d.get("Title").str());
  // The spaces around the number are part of the expected bytes: check_same_output aborts if they
  // differ from the engine's output.
  out += "</title>\n<link rel=\"stylesheet\" href=\"/static/css/site.css\">\n<script>var page =  ";
  out += std::to_string(d.get("PageNum").as_int());
  out += " ;</script>\n</head><body>\n<nav><a href=\"/\">Home</a> <a href=\"/catalog/";
  // The nav link uses normalized URL escaping, so the & in the catalog stays and is written as
  // &amp;.
  url_attr(out, d.get("Catalog").str(), true);
  out += "\">";
  html(out, d.get("CatalogName").str());
  out += "</a></nav>\n<main>";
  out += content;
  out += "</main>\n<footer>";
  html(out, d.get("Footer").str());
  out += "</footer></body></html>\n";
}

// --- the engine version ---------------------------------------------------------------

struct Engine {
  Set set;
  Engine() {
    // A truthy result from parse aborts at construction, so a template that no longer parses is
    // never timed.
    if (set.parse("layout.html", kLayout) || set.parse("list.html", kContent)) std::abort();
  }
  void page(std::string& out, const Value& d) {
    std::string content;
    if (set.execute(content, "list.html", d)) std::abort();
    Value ld = d;
    // Marked as HTML so the layout inserts the rendered list unescaped.
    ld.set("LayoutContent", Value::html(std::move(content)));
    if (set.execute(out, "layout.html", ld)) std::abort();
  }
};

void check_same_output() {
  // Runs once per process. Both benchmarks call it, so running either one alone still compares the
  // two outputs.
  static bool checked = false;
  if (checked) return;
  checked = true;
  auto posts = make_posts();
  Value d = make_data(posts);
  Engine e;
  std::string a, b;
  e.page(a, d);
  hand_page(b, d, posts);
  // Any byte difference prints both pages and aborts before anything is timed.
  if (a != b) {
    std::fprintf(stderr, "engine and hand-written output differ\n--- engine\n%s\n--- hand\n%s\n", a.c_str(), b.c_str());
    std::abort();
  }
}

void BM_EnginePage(benchmark::State& state) {
  check_same_output();
  auto posts = make_posts();
  Value d = make_data(posts);
  Engine e;
  std::string out;
  std::size_t bytes = 0;
  for (auto _ : state) {
    out.clear();
    e.page(out, d);
    // The bytes of all iterations are summed for SetBytesProcessed, while page_bytes reports the
    // size of one page.
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["page_bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_EnginePage);

void BM_HandWrittenPage(benchmark::State& state) {
  check_same_output();
  auto posts = make_posts();
  Value d = make_data(posts);
  std::string out;
  std::size_t bytes = 0;
  for (auto _ : state) {
    out.clear();
    hand_page(out, d, posts);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["page_bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_HandWrittenPage);

}  // namespace

BENCHMARK_MAIN();
