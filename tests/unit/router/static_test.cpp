// The static file step, driven through the dispatch in-process.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <zlib.h>

#include "dispatch_support.h"
#include "log_capture.h"
#include "tavro/config.h"
#include "tavro/context/acceptencoder.h"
#include "tavro/error.h"
#include "tavro/hooks.h"
#include "tavro/http/http_time.h"
#include "tavro/router.h"
#include "tavro/staticfile.h"
#include "test_controllers.h"
#include "tests/support/temp_dir.h"

namespace {

using router_test::Answer;
using router_test::Serve;

// Decompresses a gzip stream; 16 + MAX_WBITS tells zlib to expect a gzip header. inflate runs in
// 4096-byte chunks while it returns Z_OK. Any end other than Z_STREAM_END, such as truncated or
// corrupt input, yields "<broken gzip>" so the comparison fails visibly.
std::string Gunzip(const std::string& in) {
  z_stream zs{};
  inflateInit2(&zs, 16 + MAX_WBITS);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[4096];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : "<broken gzip>";
}

// Builds a static tree: a CSS file of 1422 bytes, a .png file, a docs directory with index.html, a
// directory holding only .keep, and secret.txt beside the static root rather than under it. Only
// "/" is routed, so a request that is not served as a static file ends at the 404 page.
class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    tavro::BConfig = tavro::Config();
    tavro::BConfig.Listen.EnableAdmin = false;
    tavro::BConfig.WebConfig.StaticDir = {{"/static", dir / "static"}};
    ASSERT_FALSE(tavro::registerMime());
    ASSERT_FALSE(tavro::registerDefaultErrorHandler());
    // Gzip is set up for GET, but EnableGzip stays false until a test turns it on.
    tavro::context::InitGzip(-1, -1, {"GET"});
    // The cache is cleared here and in TearDown, so no test sees entries left by another.
    tavro::resetStaticFileCache();
    css = std::string(1400, 'a') + "\nbody { color: red; }\n";
    dir.Write("static/site.css", css);
    dir.Write("static/logo.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, 'x'));
    dir.Write("static/docs/index.html", "<p>docs index</p>");
    dir.Write("static/empty/.keep", "");
    dir.Write("secret.txt", "outside the static root");
    reg.Add("/", std::make_shared<app::controllers::MainController>());
  }
  void TearDown() override {
    tavro::BConfig = tavro::Config();
    tavro::resetStaticFileCache();
  }

  tavro::testing::TempDir dir;
  tavro::ControllerRegister reg;
  std::string css;
};

// The 304 comes from sending back the exact Last-Modified value. A date long in the past gives 200
// for If-Modified-Since and 412 for If-Unmodified-Since, since the file changed after it. HEAD
// keeps status 200 with an empty body.
TEST_F(StaticFiles, FileWithConditionalRequests) {
  Answer a = Serve(reg, "GET", "/static/site.css");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body, css);
  EXPECT_EQ(a.header.Get("Content-Length"), std::to_string(css.size()));
  EXPECT_EQ(a.header.Get("Content-Type"), "text/css; charset=utf-8");
  std::string lastModified(a.header.Get("Last-Modified"));
  ASSERT_FALSE(lastModified.empty());

  Answer again = Serve(reg, "GET", "/static/site.css", {{"If-Modified-Since", lastModified}});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
  Answer older = Serve(reg, "GET", "/static/site.css", {{"If-Modified-Since", "Mon, 02 Jan 2006 15:04:05 GMT"}});
  EXPECT_EQ(older.status, 200);
  Answer precondition =
      Serve(reg, "GET", "/static/site.css", {{"If-Unmodified-Since", "Mon, 02 Jan 2006 15:04:05 GMT"}});
  EXPECT_EQ(precondition.status, 412);

  Answer head = Serve(reg, "HEAD", "/static/site.css");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

// A single range gives 206 with Content-Range "bytes 0-9/1422". Two ranges become a
// multipart/byteranges answer. A start at 99999, past the 1422-byte end, gives 416.
TEST_F(StaticFiles, ByteRanges) {
  Answer a = Serve(reg, "GET", "/static/site.css", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.body, css.substr(0, 10));
  EXPECT_EQ(a.header.Get("Content-Range"), "bytes 0-9/" + std::to_string(css.size()));
  Answer multi = Serve(reg, "GET", "/static/site.css", {{"Range", "bytes=0-1,5-6"}});
  EXPECT_EQ(multi.status, 206);
  EXPECT_TRUE(multi.header.Get("Content-Type").starts_with("multipart/byteranges; boundary="));
  Answer bad = Serve(reg, "GET", "/static/site.css", {{"Range", "bytes=99999-"}});
  EXPECT_EQ(bad.status, 416);
}

// Compression needs EnableGzip, a compressible extension (.css, not .png) and a supported
// Accept-Encoding. Gzip and deflate results are cached separately, so their bodies differ. Without
// Accept-Encoding, or with EnableGzip off, the plain bytes go out.
TEST_F(StaticFiles, CompressionByExtensionAndEncoding) {
  tavro::BConfig.EnableGzip = true;
  Answer gz = Serve(reg, "GET", "/static/site.css", {{"Accept-Encoding", "gzip"}});
  ASSERT_EQ(gz.status, 200);
  EXPECT_EQ(gz.header.Get("Content-Encoding"), "gzip");
  EXPECT_EQ(Gunzip(gz.body), css);
  EXPECT_LT(gz.body.size(), css.size());

  Answer deflate = Serve(reg, "GET", "/static/site.css", {{"Accept-Encoding", "deflate"}});
  EXPECT_EQ(deflate.header.Get("Content-Encoding"), "deflate");
  EXPECT_NE(deflate.body, gz.body);  // a separate cache entry per encoding

  Answer png = Serve(reg, "GET", "/static/logo.png", {{"Accept-Encoding", "gzip"}});
  EXPECT_FALSE(png.header.Has("Content-Encoding"));
  EXPECT_EQ(png.header.Get("Content-Type"), "image/png");

  Answer plain = Serve(reg, "GET", "/static/site.css");
  EXPECT_FALSE(plain.header.Has("Content-Encoding"));
  EXPECT_EQ(plain.body, css);

  tavro::BConfig.EnableGzip = false;
  Answer off = Serve(reg, "GET", "/static/site.css", {{"Accept-Encoding", "gzip"}});
  EXPECT_FALSE(off.header.Has("Content-Encoding"));
}

// The cache must notice both a new size and a new modification time. "CHANGED" has the same 7
// bytes as "changed", so its mtime is moved 5 s ahead; two writes this close together could
// otherwise share one timestamp.
TEST_F(StaticFiles, CacheFollowsFileChanges) {
  tavro::BConfig.EnableGzip = true;
  EXPECT_EQ(Serve(reg, "GET", "/static/site.css").body, css);
  EXPECT_EQ(Gunzip(Serve(reg, "GET", "/static/site.css", {{"Accept-Encoding", "gzip"}}).body), css);

  // A different size.
  dir.Write("static/site.css", "changed");
  EXPECT_EQ(Serve(reg, "GET", "/static/site.css").body, "changed");
  EXPECT_EQ(Gunzip(Serve(reg, "GET", "/static/site.css", {{"Accept-Encoding", "gzip"}}).body), "changed");

  // The same size, a later modification time.
  dir.Write("static/site.css", "CHANGED");
  auto file = std::filesystem::path(dir / "static/site.css");
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
  EXPECT_EQ(Serve(reg, "GET", "/static/site.css").body, "CHANGED");
}

TEST_F(StaticFiles, DirectoriesAndIndex) {
  // A directory with index.html, asked with a trailing slash: the index.
  EXPECT_EQ(Serve(reg, "GET", "/static/docs/").body, "<p>docs index</p>");
  // Without index.html, or without the slash: forbidden unless listing is allowed.
  for (const char* target : {"/static/empty/", "/static", "/static/", "/static/docs"}) {
    Answer a = Serve(reg, "GET", target);
    EXPECT_EQ(a.status, 403) << target;
    EXPECT_NE(a.body.find("is forbidden"), std::string::npos) << target;
  }
  // With DirectoryIndex on, a directory asked without a trailing slash is redirected to the
  // slashed form with the query kept, and a directory without index.html is listed.
  tavro::BConfig.WebConfig.DirectoryIndex = true;
  Answer redirect = Serve(reg, "GET", "/static?x=1");
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.header.Get("Location"), "/static/?x=1");
  Answer listing = Serve(reg, "GET", "/static/empty/");
  EXPECT_EQ(listing.status, 200);
  EXPECT_NE(listing.body.find(".keep"), std::string::npos);
}

// The redirect of a directory must stay on this host, whatever the request path looked like.
TEST_F(StaticFiles, DirectoryRedirectStaysOnThisHost) {
  // Every Location must begin with a single slash and keep percent escapes, so it can never be
  // read as a protocol-relative URL to another host. The directory "a b\c?d" checks that space,
  // backslash and '?' become %20, %5C and %3F.
  tavro::BConfig.WebConfig.DirectoryIndex = true;
  dir.Write("static/a b\\c?d/.keep", "");
  struct Case {
    const char* target;
    const char* location;
  } cases[] = {
      {"//evil.example/../static/docs", "/static/docs/"},
      {"/%2Fevil.example/../static/docs", "/static/docs/"},
      {"/%2fevil.example%2f..%2fstatic%2fdocs", "/static/docs/"},
      {"/%5Cevil.example/../static/docs", "/static/docs/"},
      {"/static/./docs?x=1", "/static/docs/?x=1"},
      {"/static/a%20b%5Cc%3Fd", "/static/a%20b%5Cc%3Fd/"},
  };
  for (const auto& c : cases) {
    Answer a = Serve(reg, "GET", c.target);
    EXPECT_EQ(a.status, 302) << c.target;
    std::string location(a.header.Get("Location"));
    EXPECT_EQ(location, c.location) << c.target;
    EXPECT_FALSE(location.starts_with("//") || location.starts_with("/\\")) << c.target;
  }
  // The escaped target names the same directory again.
  EXPECT_EQ(Serve(reg, "GET", "/static/a%20b%5Cc%3Fd/").status, 200);
}

// An empty directory behind a prefix would serve the working directory: start-up refuses it, and
// the search never uses it.
TEST_F(StaticFiles, EmptyDirectoryIsRefused) {
  // Run from the temporary directory, whose secret.txt must stay out of reach.
  struct InDirectory {
    // Initialized before the constructor body runs, so it records the directory in effect before
    // the switch. The destructor restores it even when an assertion returns early.
    std::filesystem::path before = std::filesystem::current_path();
    explicit InDirectory(const std::filesystem::path& p) { std::filesystem::current_path(p); }
    ~InDirectory() { std::filesystem::current_path(before); }
  } inDir(dir.path());
  // ParseStaticDir reads space-separated "prefix:dir" items and adds a leading "/" to the prefix,
  // so "static:" gives "/static" and ":" gives "/". In the last case the valid first item passes,
  // and the error names "/down".
  struct Case {
    const char* value;  // as written in the configuration file
    const char* prefix;
  } cases[] = {
      {":", "/"},
      {"/:", "/"},
      {"static:", "/static"},
      {"static:static down:", "/down"},
  };
  for (const auto& c : cases) {
    tavro::BConfig.WebConfig.StaticDir = tavro::ParseStaticDir(c.value);
    tavro::Error e = tavro::initBeforeHTTPRun();
    ASSERT_TRUE(e) << c.value;
    EXPECT_EQ(e.message(), std::string("StaticDir: the URL prefix \"") + c.prefix +
                               "\" has an empty directory, which would serve the working directory; name the "
                               "directory to serve, as in \"static:static\"")
        << c.value;
    // Adds a slash only for a non-root prefix: "/" gives "/secret.txt", and "/down" gives
    // "/down/secret.txt".
    std::string below = std::string(c.prefix) + (std::string_view(c.prefix) == "/" ? "" : "/") + "secret.txt";
    EXPECT_TRUE(tavro::searchFile(below).err) << c.value;
    Answer a = Serve(reg, "GET", below);
    EXPECT_EQ(a.status, 404) << c.value;
    EXPECT_EQ(a.body.find("outside the static root"), std::string::npos) << c.value;
  }
  // A prefix with a named directory passes checkStaticDirs, which returns an empty error.
  tavro::BConfig.WebConfig.StaticDir = {{"/static", "static"}};
  EXPECT_FALSE(tavro::checkStaticDirs());
}

// Every case falls through the static step to routing, where only "/" is registered, so each
// answer is the default Not Found page and none may contain secret.txt.
TEST_F(StaticFiles, RequestsThatAreNotStatic) {
  struct Case {
    const char* method;
    const char* target;
  } cases[] = {
      {"GET", "/static/missing.css"},          // missing: routing, then the 404 page
      {"POST", "/static/site.css"},            // only GET and HEAD
      {"GET", "/static/../secret.txt"},        // cleaned to /secret.txt: outside every prefix
      {"GET", "/static/%2e%2e/secret.txt"},    // decoded first, then cleaned
      {"GET", "/static/..%2fsecret.txt"},
      {"GET", "/static/docs/../../secret.txt"},
      {"GET", "/x/static/site.css"},           // the prefix must begin the path
      {"GET", "/staticsite.css"},              // and be followed by "/"
      {"GET", "/static/site.css%00.png"},
  };
  for (const auto& c : cases) {
    Answer a = Serve(reg, c.method, c.target);
    EXPECT_EQ(a.status, 404) << c.method << " " << c.target;
    EXPECT_NE(a.body.find("Not Found"), std::string::npos) << c.target;
    EXPECT_EQ(a.body.find("outside the static root"), std::string::npos) << c.target;
  }
  // ".." below the prefix that stays inside it is fine.
  EXPECT_EQ(Serve(reg, "GET", "/static/docs/../site.css").body, css);
  // A doubled slash does not make the rest absolute.
  EXPECT_EQ(Serve(reg, "GET", "/static//site.css").body, css);
}

// searchFile returns the file path, or an error when no static file matches. robots.txt is found
// in the static directory because the working directory has none, and the absent favicon.ico gives
// an error. A "/" prefix maps every path under docs. isStaticCompress ignores the case of the
// extension ("B.CSS").
TEST_F(StaticFiles, SearchRules) {
  EXPECT_EQ(tavro::searchFile("/static/site.css").filePath, dir / "static/site.css");
  EXPECT_EQ(tavro::searchFile("/static/nothing").err.message(), "request not a static file request");
  // favicon.ico and robots.txt come from a static directory when the working directory has none.
  dir.Write("static/robots.txt", "User-agent: *\n");
  EXPECT_EQ(tavro::searchFile("/robots.txt").filePath, dir / "static/robots.txt");
  EXPECT_TRUE(tavro::searchFile("/favicon.ico").err);
  // Several prefixes; "/" takes everything.
  tavro::BConfig.WebConfig.StaticDir["/"] = dir / "static/docs";
  EXPECT_EQ(tavro::searchFile("/index.html").filePath, dir / "static/docs/index.html");
  EXPECT_TRUE(tavro::isStaticCompress("/a/B.CSS"));
  EXPECT_FALSE(tavro::isStaticCompress("/a/b.png"));
}

// Eight threads send 50 requests each, 400 in all, alternating gzip (odd i) and identity for the
// same file. Every answer must be complete and correct while the shared cache entries are filled
// and read concurrently.
TEST_F(StaticFiles, ConcurrentReadersShareOneEntry) {
  tavro::BConfig.EnableGzip = true;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        Answer a = Serve(reg, "GET", "/static/site.css", {{"Accept-Encoding", i % 2 ? "gzip" : "identity"}});
        std::string body = i % 2 ? Gunzip(a.body) : a.body;
        if (a.status == 200 && body == css) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 400);
}

}  // namespace
