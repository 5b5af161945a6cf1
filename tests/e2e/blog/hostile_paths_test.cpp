// Path traversal: request paths under /static and through the routes, upload directories and
// file names, and catalog image names built from idents and client file names.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/blog/blog_server.h"
#include "tests/e2e/blog/raw_client.h"
#include "tests/e2e/blog/samples.h"

namespace e2e {
namespace hostile_paths_test {  // named: its program compiles several files as one unit

bool Has(const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; }

// Planted in the working directory, outside static. Finding it in any answer means a request
// reached a file beyond the static tree.
const std::string kOutside = "OUTSIDE-STATIC-SECRET";

// The request is built by hand so the target reaches the server byte for byte, with no client
// library normalizing dots, percent escapes or backslashes. Connection: close lets the reader stop
// at the end of the stream.
std::string RawGet(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

// Every regular file of the working directory except those below `skip` and the server's log,
// with its content: what a confined write must leave as it was.
std::map<std::string, std::string> FilesOutside(const fs::path& root, const fs::path& skip) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // Neither views nor the skip tree is entered: disable_recursion_pending stops the iterator
    // from descending into the directory it has just reached. skip is compared by exact path
    // equality, so it must be spelled as root joined with its relative part, the way the iterator
    // yields it.
    if (it->path() == root / "views" || it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    // The log is left out because the server appends to it while requests run. Keys are full path
    // strings, so two snapshots compare with plain map equality.
    if (it->is_regular_file() && it->path() != root / "blog.log") out[it->path().string()] = ReadFile(it->path());
  }
  return out;
}

// Names of the entries directly in `dir` that contain `needle`.
std::vector<std::string> EntriesNamed(const fs::path& dir, const std::string& needle) {
  std::vector<std::string> out;
  // The error_code overload makes a missing or unreadable directory yield no entries instead of
  // throwing, so the callers' emptiness checks pass when dir is absent.
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec))
    if (Has(e.path().filename().string(), needle)) out.push_back(e.path().string());
  return out;
}

bool Inside(const fs::path& p, const fs::path& dir) {
  // p goes through weakly_canonical because it may name something that does not exist, while dir
  // must exist, since canonical throws otherwise. Symlinks and ".." are resolved on both sides
  // before comparing. Example: uploads/a/../../x resolves to static/x, which is "../x" relative to
  // uploads, so its first element is ".." and the result is false.
  auto rel = fs::weakly_canonical(p).lexically_relative(fs::canonical(dir));
  // An empty relative path means none could be formed, for example across different roots, and
  // counts as outside. p equal to dir gives ".", which counts as inside.
  return !rel.empty() && *rel.begin() != "..";
}

TEST(BlogHostilePaths, StaticRequestsNeverLeaveTheStaticDirectory) {
  E2E_REQUIRE_DB();
  BlogServer blog;
  ASSERT_TRUE(blog.ok()) << blog.failure();
  // secret.txt lies one level above static, so a single escaping ".." from static lands on it.
  WriteFile(blog.workdir() / "secret.txt", kOutside);
  WriteFile(blog.workdir() / "static/ok.txt", "INSIDE-STATIC");
  // sub exists so that sub/../ok.txt and sub/../../secret.txt walk through a real directory rather
  // than a missing one.
  fs::create_directories(blog.workdir() / "static/sub");

  // What lies inside is served, however the path is spelled.
  for (std::string target : {"/static/ok.txt", "/static/sub/../ok.txt", "/static/%6Fk.txt", "/static//ok.txt"}) {
    SCOPED_TRACE(target);
    auto r = RawExchange("127.0.0.1", blog.port(), RawGet(target));
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(Has(r.text, "INSIDE-STATIC"));
  }

  // Each target spells a way out of static: plain and percent-encoded dots, encoded slashes and
  // backslashes, double encoding, NUL and overlong UTF-8 bytes, empty and dot elements, routes
  // other than /static, and an absolute-form target.
  const std::string targets[] = {
      "/static/../secret.txt",
      "/static/%2e%2e/secret.txt",
      "/static/%2E%2E/secret.txt",
      "/static/.%2e/secret.txt",
      "/static/%2e%2e%2fsecret.txt",
      "/static/..%2fsecret.txt",
      "/static/..%2Fconf%2Fapp.conf",
      "/static/..%5csecret.txt",
      "/static/..\\secret.txt",
      "/static/%252e%252e/secret.txt",
      "/static//../secret.txt",
      "/static/./../secret.txt",
      "/static/uploads/../../secret.txt",
      "/static/uploads/%2e%2e/%2e%2e/secret.txt",
      "/static/sub/../../secret.txt",
      "/static/ok.txt/../../secret.txt",
      "/static/..%00/secret.txt",
      "/static/%c0%ae%c0%ae/secret.txt",
      "/static/..;/secret.txt",
      "//static/../secret.txt",
      "/static/../../../../../../../../etc/passwd",
      "/static/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
      "/favicon.ico/../secret.txt",
      "/robots.txt/../conf/app.conf",
      "http://127.0.0.1/static/../secret.txt",
      "/catalog/..%2f..%2fsecret.txt",
      "/article/%2e%2e%2f%2e%2e%2fconf%2fapp.conf",
      "/static/../conf/app.conf",
      "/static/../flag",
  };
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    auto r = RawExchange("127.0.0.1", blog.port(), RawGet(target));
    // A connection and a nonzero status mean the server parsed the request and answered. Not 200
    // means nothing was served, and below 500 means the refusal is a client error rather than a
    // failure inside the server.
    ASSERT_TRUE(r.connected);
    EXPECT_NE(r.status, 0) << "no answer";
    EXPECT_NE(r.status, 200) << r.text.substr(0, 300);
    EXPECT_LT(r.status, 500) << r.text.substr(0, 300);
    EXPECT_FALSE(Has(r.text, kOutside));
    // None of the markers of files outside static may appear, including the root password from the
    // configuration and the first line of the system account file.
    EXPECT_FALSE(Has(r.text, kRootPass));
    EXPECT_FALSE(Has(r.text, "root:x:0:0"));
    EXPECT_FALSE(Has(r.text, "e2e notice"));
  }
  // The server still answers normally after the whole batch of hostile targets.
  EXPECT_EQ(blog.Get("/api/health").body, "ok");
}

// One multipart part with the given Content-Disposition parameters. The caller appends the closing
// delimiter after the last part.
std::string PartText(const std::string& boundary, const std::string& disposition, const std::string& body) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; " + disposition + "\r\n\r\n" + body + "\r\n";
}

TEST(BlogHostilePaths, UploadsStayInsideTheUploadTree) {
  E2E_REQUIRE_DB();
  BlogServer blog;
  ASSERT_TRUE(blog.ok()) << blog.failure();
  const fs::path uploads = blog.workdir() / "static/uploads";
  // Snapshot of every file outside the upload tree, compared after each case: any write that
  // escapes uploads changes it.
  const auto before = FilesOutside(blog.workdir(), uploads);

  struct Case {
    std::string name;
    std::optional<std::string> savepath;
    std::string fileParams;  // the part's Content-Disposition parameters after name="image"
    bool stored;
    std::string link;  // expected link when stored and not empty
  };
  // A one-byte string holding NUL. Constructing from a plain "\0" literal would stop at the NUL
  // and give an empty string.
  const std::string nul("\0", 1);
  const Case cases[] = {
      {"savepath ending in ..", "/usercontents/..", R"(filename="a.png")", false, ""},
      {"savepath ./..", "/./../x", R"(filename="a.png")", false, ""},
      {"savepath with empty elements", "//..//x", R"(filename="a.png")", false, ""},
      {"savepath with a NUL", "/x" + nul + "/../../..", R"(filename="a.png")", false, ""},
      {"savepath too long for a name", "/" + std::string(300, 'a'), R"(filename="a.png")", false, ""},
      // Backslashes are no separators here, but ".." is refused wherever it stands.
      {"savepath with backslashes", "/..\\..\\x", R"(filename="b.png")", false, ""},
      {"savepath percent-encoded dots", "/%2e%2e/%2e%2e/x", R"(filename="c.png")", true, ""},
      // A name with a path in it is refused, not cut to its last element.
      {"extended name with slashes", std::nullopt, R"(filename*=UTF-8''..%2F..%2Fevil-ext.png)", false, ""},
      {"extended name wins over the plain one", std::nullopt,
       R"(filename="safe.png"; filename*=UTF-8''..%2F..%2F..%2Fevil-both.png)", false, ""},
      {"extended name with backslashes", std::nullopt, R"(filename*=UTF-8''..%5C..%5Cevil-bs.png)", false, ""},
      {"extended name with a NUL", std::nullopt, R"(filename*=UTF-8''evil%00.png)", false, ""},
      {"name with a NUL", std::nullopt, "filename=\"evil" + nul + ".png\"", false, ""},
      {"absolute name", std::nullopt, R"(filename="/etc/evil-abs.png")", false, ""},
      {"name ending in a slash", std::nullopt, R"(filename="../")", false, ""},
      {"name ending in ..", std::nullopt, R"(filename="x/..")", false, ""},
      {"name with a Windows path", std::nullopt, R"(filename="C:\..\..\evil-win.png")", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string boundary = "hostileBoundary42";
    std::string body;
    // savepath is sent only when the case has one, so the cases without it test the client file
    // name alone.
    if (c.savepath) body += PartText(boundary, "name=\"savepath\"", *c.savepath);
    // A real image, so that only the path can be what is refused.
    body += PartText(boundary, "name=\"image\"; " + c.fileParams, SmallPng()) + "--" + boundary + "--\r\n";
    auto r = Request(blog.port(), "POST", "/api/upload",
                     BlogServer::Admin({{"Content-Type", "multipart/form-data; boundary=" + boundary}}), body);
    // Refusals also come back as 200, with success false in the JSON, so the status alone says
    // nothing about storing.
    ASSERT_EQ(r.status, 200);
    auto j = nlohmann::json::parse(r.body);
    EXPECT_EQ(j["success"], c.stored) << r.body;
    // c.link is empty in every case here, so a stored file is only checked to lie under
    // /static/uploads/, to be a regular file, and to resolve inside the tree.
    if (c.stored && j.contains("link")) {
      std::string link = j["link"];
      if (!c.link.empty()) {
        EXPECT_EQ(link, c.link);
      }
      ASSERT_EQ(link.rfind("/static/uploads/", 0), 0u) << link;
      // substr(1) drops the leading slash. Joining an absolute path would replace the working
      // directory instead of descending into it.
      fs::path file = blog.workdir() / link.substr(1);
      EXPECT_TRUE(fs::is_regular_file(file)) << file;
      EXPECT_TRUE(Inside(file, uploads)) << file;
    }
    // After each case nothing outside uploads has changed, and no "evil" entry appears beside the
    // working directory or directly in static, where escapes from uploads or static would land.
    EXPECT_EQ(FilesOutside(blog.workdir(), uploads), before);
    EXPECT_TRUE(EntriesNamed(blog.workdir().parent_path(), "evil").empty());
    EXPECT_TRUE(EntriesNamed(blog.workdir() / "static", "evil").empty());
  }
  // Whatever was written lies inside the upload tree.
  for (auto& e : fs::recursive_directory_iterator(uploads)) EXPECT_TRUE(Inside(e.path(), uploads)) << e.path();
}

TEST(BlogHostilePaths, CatalogImagesStayInTheirDirectory) {
  E2E_REQUIRE_DB();
  BlogServer blog;
  ASSERT_TRUE(blog.ok()) << blog.failure();
  // Catalog images belong in this directory. The snapshot leaves it out so that stored images do
  // not count as changes.
  const fs::path images = blog.workdir() / "static/uploads/usercontents/catalogs";
  const auto before = FilesOutside(blog.workdir(), images);
  struct Case {
    std::string ident, fileParams;
  };
  // Idents with slashes or backslashes are covered by the catalog administration tests; these
  // idents and client names stay within one path element or lose their directories.
  const Case cases[] = {
      {"..", R"(filename="a.png")"},
      {".", R"(filename="a.png")"},
      {"%2e%2e%2f%2e%2e%2fevil", R"(filename="a.png")"},
      {"c1", R"(filename="x.png/../../../../evil")"},
      {"c2", R"(filename*=UTF-8''a.%2F..%2F..%2Fevil)"},
      {"c3", R"(filename="a.\..\..\evil")"},
      {"c4", R"(filename="a./../../evil.png")"},
      {"c5", "filename=\"a.png" + std::string("\0", 1) + "/../../evil\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ident + " " + c.fileParams);
    const std::string boundary = "catalogBoundary7";
    // Name, ident and the image field img, in that order. Every case is expected to be accepted,
    // with the hostile part neutralized rather than refused.
    std::string body = PartText(boundary, "name=\"name\"", "Name of " + c.ident) +
                       PartText(boundary, "name=\"ident\"", c.ident) +
                       PartText(boundary, "name=\"img\"; " + c.fileParams, SmallPng()) + "--" + boundary + "--\r\n";
    auto r = Request(blog.port(), "POST", "/me/catalog/add",
                     BlogServer::Admin({{"Content-Type", "multipart/form-data; boundary=" + boundary}}), body);
    EXPECT_EQ(r.status, 200);
    // "Add success" in every case: the odd ident or client name is accepted, and the checks below
    // show its file stayed in place.
    EXPECT_EQ(r.body, "Add success");
    EXPECT_EQ(FilesOutside(blog.workdir(), images), before);
    EXPECT_TRUE(EntriesNamed(blog.workdir().parent_path(), "evil").empty());
  }
  // The directory exists only once an image has been stored, so its absence is no failure.
  if (fs::exists(images)) {
    for (auto& e : fs::recursive_directory_iterator(images)) EXPECT_TRUE(Inside(e.path(), images)) << e.path();
  }
  // One row per case: each ident, ".." and "." included, was added as a catalog.
  EXPECT_EQ(blog.Scalar("SELECT COUNT(*) FROM bb_catalog"), static_cast<int64_t>(std::size(cases)));
}

}  // namespace
}  // namespace e2e
