// The database's own limit for each blog page: sends the exact statement sequence of one page
// (prepared statements, as the blog's mapper sends them) from N concurrent connections, with no
// HTTP, for a fixed time, and prints requests/s (one page = one request) and p99 latency.
// With "seed" it fills an empty schema with the benchmark's catalogs and articles instead.
//
//   pages_db seed    HOST PORT USER PASS DB
//   pages_db home|article|catalog|feed|feed304 HOST PORT USER PASS DB CONNECTIONS SECONDS
// ("feed304" is the feed answered to a reader whose copy is current: the headers only.)
#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Target {
  std::string host, user, pass, db;
  unsigned port = 0;
};

MYSQL* Connect(const Target& t) {
  MYSQL* m = mysql_init(nullptr);
  if (!mysql_real_connect(m, t.host.c_str(), t.user.c_str(), t.pass.c_str(), t.db.c_str(), t.port, nullptr, 0)) {
    std::fprintf(stderr, "connect: %s\n", mysql_error(m));
    std::exit(1);
  }
  mysql_set_character_set(m, "utf8");
  return m;
}

// One prepared statement; Run binds integer or text parameters and reads every row.
class Stmt {
 public:
  Stmt(MYSQL* m, const char* sql) : st_(mysql_stmt_init(m)) {
    if (mysql_stmt_prepare(st_, sql, std::strlen(sql)) != 0) {
      std::fprintf(stderr, "prepare %s: %s\n", sql, mysql_stmt_error(st_));
      std::exit(1);
    }
  }
  ~Stmt() { mysql_stmt_close(st_); }
  // Parameters: integers; text when `text` is given (one text parameter only). Returns the first
  // column of the rows as integers (for id lists).
  std::vector<long long> Run(std::vector<long long> ints, const std::string* text = nullptr) {
    std::vector<MYSQL_BIND> params(ints.size() + (text ? 1 : 0));
    std::memset(params.data(), 0, params.size() * sizeof(MYSQL_BIND));
    std::size_t i = 0;
    unsigned long textLen = 0;
    if (text) {
      textLen = text->size();
      params[0].buffer_type = MYSQL_TYPE_STRING;
      params[0].buffer = const_cast<char*>(text->data());
      params[0].buffer_length = textLen;
      params[0].length = &textLen;
      i = 1;
    }
    for (auto& v : ints) {
      params[i].buffer_type = MYSQL_TYPE_LONGLONG;
      params[i].buffer = &v;
      ++i;
    }
    if (!params.empty()) mysql_stmt_bind_param(st_, params.data());
    if (mysql_stmt_execute(st_) != 0) {
      std::fprintf(stderr, "execute: %s\n", mysql_stmt_error(st_));
      std::exit(1);
    }
    std::vector<long long> firsts;
    if (!BindResult()) return firsts;
    const unsigned cols = static_cast<unsigned>(out.size());
    mysql_stmt_bind_result(st_, out.data());
    int rc;
    firstRow.clear();
    kept.clear();
    while ((rc = mysql_stmt_fetch(st_)) == 0 || rc == MYSQL_DATA_TRUNCATED) {
      if (firstRow.empty()) {
        for (unsigned c = 0; c < cols; ++c)
          firstRow.emplace_back(bufs[c].data(), std::min<unsigned long>(lens[c], bufs[c].size()));
      }
      firsts.push_back(std::atoll(std::string(bufs[0].data(), std::min<unsigned long>(lens[0], 32)).c_str()));
      if (keepColumn >= 0 && static_cast<unsigned>(keepColumn) < cols) {
        auto c = static_cast<unsigned>(keepColumn);
        kept.push_back(std::atoll(std::string(bufs[c].data(), std::min<unsigned long>(lens[c], 32)).c_str()));
      }
    }
    mysql_stmt_free_result(st_);
    return firsts;
  }

  // Binds every result column as text, once per statement like a client that prepares once and
  // reuses its row buffers (the blog's mapper does the same); false for a statement without rows.
  bool BindResult() {
    if (bound) return !out.empty();
    bound = true;
    MYSQL_RES* meta = mysql_stmt_result_metadata(st_);
    if (!meta) return false;
    unsigned cols = mysql_num_fields(meta);
    mysql_free_result(meta);
    out.assign(cols, MYSQL_BIND{});
    bufs.assign(cols, std::vector<char>(16384));
    lens.assign(cols, 0);
    nulls.assign(cols, 0);
    for (unsigned c = 0; c < cols; ++c) {
      out[c].buffer_type = MYSQL_TYPE_STRING;
      out[c].buffer = bufs[c].data();
      out[c].buffer_length = bufs[c].size();
      out[c].length = &lens[c];
      out[c].is_null = reinterpret_cast<my_bool*>(&nulls[c]);
    }
    return true;
  }

  // Parameters all sent as text (the server converts them), as for a whole-row update.
  void RunTexts(const std::vector<std::string>& texts) {
    std::vector<MYSQL_BIND> params(texts.size());
    std::vector<unsigned long> lens(texts.size());
    std::memset(params.data(), 0, params.size() * sizeof(MYSQL_BIND));
    for (std::size_t i = 0; i < texts.size(); ++i) {
      lens[i] = texts[i].size();
      params[i].buffer_type = MYSQL_TYPE_STRING;
      params[i].buffer = const_cast<char*>(texts[i].data());
      params[i].buffer_length = lens[i];
      params[i].length = &lens[i];
    }
    mysql_stmt_bind_param(st_, params.data());
    if (mysql_stmt_execute(st_) != 0) {
      std::fprintf(stderr, "execute: %s\n", mysql_stmt_error(st_));
      std::exit(1);
    }
  }
  // The columns of the first row of the last Run, as text.
  std::vector<std::string> firstRow;
  // With keepColumn set, that column of every row of the last Run, as integers.
  int keepColumn = -1;
  std::vector<long long> kept;

 private:
  MYSQL_STMT* st_;
  bool bound = false;
  std::vector<MYSQL_BIND> out;
  std::vector<std::vector<char>> bufs;
  std::vector<unsigned long> lens;
  std::vector<char> nulls;
};

constexpr const char* kCatalogIds = "SELECT T0.`id` FROM `bb_catalog` T0 ORDER BY T0.`display_order` DESC LIMIT 1000";
constexpr const char* kCatalogById =
    "SELECT `id`, `ident`, `name`, `resume`, `display_order`, `img_url` FROM `bb_catalog` WHERE `id` = ? ";
constexpr const char* kCatalogByIdent =
    "SELECT `id`, `ident`, `name`, `resume`, `display_order`, `img_url` FROM `bb_catalog` WHERE `ident` = ? ";
constexpr const char* kBlogCols =
    "SELECT `id`, `ident`, `title`, `keywords`, `catalog_id`, `blog_content_id`, `blog_content_last_update`, `type`, "
    "`status`, `views`, `created` FROM `bb_blog` WHERE ";
constexpr const char* kBodyById = "SELECT `id`, `content` FROM `bb_blog_content` WHERE `id` = ? ";
constexpr const char* kBlogIds =
    "SELECT T0.`id` FROM `bb_blog` T0 WHERE T0.`catalog_id` = ? AND T0.`status` = ? ORDER BY T0.`created` DESC "
    "LIMIT 1000";
// The feed: the 20 newest published headers, then their bodies in one statement.
constexpr const char* kNewestHeaders =
    "SELECT T0.`id`, T0.`ident`, T0.`title`, T0.`catalog_id`, T0.`blog_content_id`, T0.`blog_content_last_update`, "
    "T0.`type`, T0.`status`, T0.`created` FROM `bb_blog` T0 WHERE T0.`status` = ? ORDER BY T0.`created` DESC, T0.`id` DESC "
    "LIMIT 20";
std::string BodiesIn(int n) {
  std::string sql = "SELECT T0.`id`, T0.`content` FROM `bb_blog_content` T0 WHERE T0.`id` IN (";
  for (int i = 0; i < n; ++i) sql += i ? ", ?" : "?";
  return sql + ") ";
}
constexpr const char* kBlogUpdate =
    "UPDATE `bb_blog` SET `ident` = ?, `title` = ?, `keywords` = ?, `catalog_id` = ?, `blog_content_id` = ?, "
    "`blog_content_last_update` = ?, `type` = ?, `status` = ?, `views` = ?, `created` = ? WHERE `id` = ?";

struct Worker {
  explicit Worker(const Target& t)
      : m(Connect(t)),
        catalogIds(m, kCatalogIds),
        catalogById(m, kCatalogById),
        catalogByIdent(m, kCatalogByIdent),
        blogByIdent(m, (std::string(kBlogCols) + "`ident` = ? ").c_str()),
        blogById(m, (std::string(kBlogCols) + "`id` = ? ").c_str()),
        bodyById(m, kBodyById),
        blogIds(m, kBlogIds),
        blogUpdate(m, kBlogUpdate),
        newestHeaders(m, kNewestHeaders),
        bodiesIn(m, BodiesIn(20).c_str()) {
    newestHeaders.keepColumn = 4;  // blog_content_id
  }
  ~Worker() { mysql_close(m); }
  MYSQL* m;
  Stmt catalogIds, catalogById, catalogByIdent, blogByIdent, blogById, bodyById, blogIds, blogUpdate, newestHeaders,
      bodiesIn;

  // "/": the catalog ids, then each catalog by id.
  void Home() {
    for (long long id : catalogIds.Run({})) catalogById.Run({id});
  }
  // "/article/:ident": header by ident, by id, body (for the update), the header update, the
  // body again (for the page), the catalog.
  void Article(int n) {
    // a001..a200, the idents the blog's walk asks for (there is no a000).
    std::string ident = "a" + std::to_string(1000 + 1 + n % 200).substr(1);
    auto ids = blogByIdent.Run({}, &ident);
    long long id = ids.empty() ? 0 : ids[0];
    blogById.Run({id});
    // Columns: id ident title keywords catalog_id blog_content_id last_update type status views created.
    std::vector<std::string> row = blogById.firstRow;
    if (row.size() < 11) return;
    bodyById.Run({std::atoll(row[5].c_str())});
    row[9] = std::to_string(std::atoll(row[9].c_str()) + 1);
    blogUpdate.RunTexts({row[1], row[2], row[3], row[4], row[5], row[6], row[7], row[8], row[9], row[10], row[0]});
    bodyById.Run({std::atoll(row[5].c_str())});
    catalogById.Run({std::atoll(row[4].c_str())});
  }
  // "/feed.xml": the newest headers, then their bodies (column 5 of the headers) in one statement.
  // With `conditional` a reader's copy is current: the headers are all a 304 reads.
  void Feed(bool conditional) {
    newestHeaders.Run({1});
    if (conditional) return;
    std::vector<long long> bodyIds = newestHeaders.kept;
    bodyIds.resize(20, 0);  // the statement has 20 places; 0 matches no body
    bodiesIn.Run(bodyIds);
  }
  // "/catalog/:ident?p=2": catalog by ident and by id, the id list twice, then each of the page's
  // ten articles with its body.
  void Catalog(int n) {
    std::string ident = "c" + std::to_string(100 + 1 + n % 10).substr(1);  // c01..c10, as the walk asks
    auto cat = catalogByIdent.Run({}, &ident);
    long long cid = cat.empty() ? 0 : cat[0];
    catalogById.Run({cid});
    blogIds.Run({cid, 1});
    auto ids = blogIds.Run({cid, 1});
    for (std::size_t i = 10; i < std::min<std::size_t>(20, ids.size()); ++i) {
      blogById.Run({ids[i]});
      bodyById.Run({std::atoll(blogById.firstRow.at(5).c_str())});
    }
  }
};

void Seed(const Target& t) {
  MYSQL* m = Connect(t);
  auto exec = [&](const std::string& sql) {
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
      std::fprintf(stderr, "seed: %s\n", mysql_error(m));
      std::exit(1);
    }
  };
  exec("DELETE FROM bb_blog");
  exec("DELETE FROM bb_blog_content");
  exec("DELETE FROM bb_catalog");
  for (int c = 1; c <= 10; ++c) {
    char sql[256];
    std::snprintf(sql, sizeof sql,
                  "INSERT INTO bb_catalog (id, ident, name, resume, display_order, img_url) VALUES "
                  "(%d, 'c%02d', 'Catalog %d', 'Articles about topic %d', %d, '')",
                  c, c, c, c, c);
    exec(sql);
  }
  // About 5 KB of Markdown: headings, paragraphs, a list, a table and fenced code; each article's
  // text is its own, as on a real blog, so nothing can be shared between articles.
  auto bodyOf = [](int a) {
    std::string body;
    for (int s = 0; body.size() < 5000; ++s) {
      body += "## Section " + std::to_string(s) + " of article " + std::to_string(a) +
            "\n\nSome *emphasised* text with a [link](https://example.invalid/page) and `inline code`, "
            "followed by a longer sentence that keeps the paragraph going for a while.\n\n"
            "- first point\n- second point with **strong** words\n\n"
            "| a | b |\n|---|---|\n| 1 | 2 |\n\n```cpp\nint main() { return 0; }\n```\n\n";
    }
    return body;
  };
  for (int a = 1; a <= 200; ++a) {
    std::string sql = "INSERT INTO bb_blog_content (id, content) VALUES (" + std::to_string(a) + ", '" + bodyOf(a) + "')";
    exec(sql);
    char head[512];
    std::snprintf(head, sizeof head,
                  "INSERT INTO bb_blog (id, ident, title, keywords, catalog_id, blog_content_id, "
                  "blog_content_last_update, type, status, views, created) VALUES (%d, 'a%03d', 'Article %d', "
                  "'bench', %d, %d, 0, 0, 1, 0, NOW() - INTERVAL %d MINUTE)",
                  a, a, a, 1 + (a - 1) % 10, a, 200 - a);
    exec(head);
  }
  mysql_close(m);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: %s seed|home|article|catalog|feed|feed304 HOST PORT USER PASS DB [CONNECTIONS SECONDS]\n", argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  Target t{argv[2], argv[4], argv[5], argv[6], static_cast<unsigned>(std::atoi(argv[3]))};
  mysql_library_init(0, nullptr, nullptr);
  if (mode == "seed") {
    Seed(t);
    return 0;
  }
  int conns = argc > 7 ? std::atoi(argv[7]) : 50;
  int seconds = argc > 8 ? std::atoi(argv[8]) : 10;
  std::atomic<bool> stop{false};
  std::vector<std::vector<double>> lat(conns);
  std::vector<std::thread> threads;
  for (int i = 0; i < conns; ++i) {
    threads.emplace_back([&, i] {
      mysql_thread_init();
      {
        Worker w(t);
        for (int n = i; !stop.load(std::memory_order_relaxed); n += conns) {
          auto start = std::chrono::steady_clock::now();
          if (mode == "home") w.Home();
          else if (mode == "article") w.Article(n);
          else if (mode == "feed") w.Feed(false);
          else if (mode == "feed304") w.Feed(true);
          else w.Catalog(n);
          lat[i].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
      }
      mysql_thread_end();
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& th : threads) th.join();
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  double p99 = all.empty() ? 0 : all[std::min(all.size() - 1, all.size() * 99 / 100)];
  std::printf("%s %.0f req/s p99 %.2f ms\n", mode.c_str(), all.size() / static_cast<double>(seconds), p99);
  return 0;
}
