// The blog behind a reverse proxy that rewrites Host: with blog_url set, the editor's saves and
// uploads from the blog's own pages pass and those from other sites do not. First straight
// against the blog (the Host it sees is its own address, as a rewriting proxy leaves it), then
// behind a real nginx: the README's site block as written, and a bare proxy_pass.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/blog/blog_server.h"
#include "tests/e2e/blog/samples.h"

namespace e2e {
namespace {

// Builds the add-article form with status 1; the ident is also put into the title, so each save
// can be found with a COUNT on bb_blog by ident.
std::vector<std::pair<std::string, std::string>> ArticleForm(int64_t catalog, const std::string& ident) {
  return {{"title", "T " + ident}, {"ident", ident}, {"catalog_id", std::to_string(catalog)},
          {"type", "0"},           {"status", "1"},  {"content", "saved through the proxy"}};
}

TEST(BlogProxy, RewrittenHostWithBlogUrl) {
  E2E_REQUIRE_DB();
  BlogServer blog("blog_url = https://blog.example.org/\n");
  ASSERT_TRUE(blog.ok()) << blog.failure();
  int64_t cat = blog.AddCatalog("notes", "Notes");
  // The blog's own listening address, which is what Host holds after a rewriting proxy. The case
  // that uses it as Origin must be refused, because the check goes by blog_url.
  const std::string rewritten = "http://127.0.0.1:" + std::to_string(blog.port());

  struct Case {
    std::string name;
    Headers marks;
    bool saved;
  };
  // saved covers both the form save and the upload. A matching Origin passes even with :443
  // written out or the host in capitals. No marks at all also pass. Any Sec-Fetch-Site other than
  // same-origin is refused even when the Origin matches.
  const Case cases[] = {
      {"browser without Sec-Fetch-Site on the blog's address", {{"Origin", "https://blog.example.org"}}, true},
      {"default port written out", {{"Origin", "https://blog.example.org:443"}}, true},
      {"host in capitals", {{"Origin", "https://BLOG.example.org"}}, true},
      {"Sec-Fetch-Site same-origin", {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "https://blog.example.org"}}, true},
      {"no browser marks at all", {}, true},
      {"the address the proxy rewrote Host to", {{"Origin", rewritten}}, false},
      {"the blog's host over plain http", {{"Origin", "http://blog.example.org"}}, false},
      {"another port", {{"Origin", "https://blog.example.org:8443"}}, false},
      {"another site", {{"Origin", "https://evil.example"}}, false},
      {"Origin null", {{"Origin", "null"}}, false},
      {"Sec-Fetch-Site cross-site", {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "https://blog.example.org"}}, false},
      {"Sec-Fetch-Site unknown", {{"Sec-Fetch-Site", "somewhere"}}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh ident (proxied-0, proxied-1, …), so the row count and the upload's
    // file name only see this case's own save.
    const std::string ident = "proxied-" + std::to_string(n++);
    HttpResponse r = blog.PostForm("/me/article/add", ArticleForm(cat, ident), BlogServer::Admin(c.marks));
    if (c.saved) {
      EXPECT_EQ(r.body, "Add success");
    } else {
      // A refused save is answered with a redirect to /me, not with an error body.
      EXPECT_EQ(r.status, 302);
      EXPECT_EQ(r.Header("location"), "/me");
    }
    // The database is checked as well, so a refused request that still wrote a row fails the test.
    EXPECT_EQ(blog.Scalar("SELECT COUNT(*) FROM bb_blog WHERE ident = '" + ident + "'"), c.saved ? 1 : 0);

    Multipart image;
    image.File("image", ident + ".png", SmallPng());
    // The upload endpoint gets the same marks. Its JSON success flag, and whether ident.png exists
    // in the editor's upload folder, must both follow the case.
    HttpResponse up = blog.PostMultipart("/api/upload", image, BlogServer::Admin(c.marks));
    EXPECT_EQ(nlohmann::json::parse(up.body)["success"], c.saved);
    EXPECT_EQ(fs::exists(blog.workdir() / "static/uploads/usercontents/editor" / (ident + ".png")), c.saved);
  }
}

// nginx run by the test: its own prefix folder, in the foreground, one process, on loopback.
class Nginx {
 public:
  // Returns the first executable of the two usual paths, or an empty string; the callers skip
  // their test on empty.
  static std::string Binary() {
    for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx"})
      if (::access(p, X_OK) == 0) return p;
    return {};
  }
  // `site` is the server block(s) to run inside http { }.
  Nginx(const std::string& site, int port) : port_(port) {
    // mkdtemp fills in the XXXXXX in place. If it fails, dir_ stays empty, ok_ stays false and no
    // process is started.
    char tmpl[] = "/tmp/blog-nginx-XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    dir_ = tmpl;
    const std::string d = dir_.string();
    // daemon off and master_process off keep nginx as the one forked child, so pid_ is the process
    // the destructor stops. The pid file, logs and every temp path sit in the private folder that
    // the destructor removes.
    WriteFile(dir_ / "nginx.conf",
              "daemon off;\nmaster_process off;\npid " + d + "/nginx.pid;\nerror_log " + d + "/error.log;\n"
              "events { worker_connections 64; }\n"
              "http {\n  include /etc/nginx/mime.types;\n  default_type application/octet-stream;\n"
              "  access_log off;\n  client_body_temp_path " + d + "/body;\n  proxy_temp_path " + d + "/proxy;\n"
              "  fastcgi_temp_path " + d + "/fastcgi;\n  uwsgi_temp_path " + d + "/uwsgi;\n  scgi_temp_path " + d +
              "/scgi;\n" + site + "\n}\n");
    // In the child: stdout and stderr go to output.log, which Log() returns together with
    // error.log.
    pid_ = ::fork();
    if (pid_ == 0) {
      int out = ::open((d + "/output.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(out, 2);
      // -p sets the prefix folder and -e the error log before the config is read. If execl fails,
      // the child leaves through _exit(127) without running the parent's destructors.
      std::string bin = Binary();
      ::execl(bin.c_str(), bin.c_str(), "-p", d.c_str(), "-e", (d + "/error.log").c_str(), "-c",
              (d + "/nginx.conf").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Waits up to 15 s. If nginx exits first (bad config, port taken), it is reaped and pid_ is
    // set to -1 so the destructor does not signal it. Otherwise /api/health is polled through
    // nginx every 50 ms, which succeeds only once nginx listens and reaches the blog. On timeout
    // ok_ stays false, but the process is still stopped in the destructor.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      try {
        Request(port_, "GET", "/api/health");
        ok_ = true;
        return;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }
  // SIGTERM then a blocking waitpid, so nginx has exited and been reaped before its folder is
  // deleted. remove_all takes an error_code so the destructor cannot throw.
  ~Nginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  bool ok() const { return ok_; }
  // Used in assertion messages to show why nginx failed or what it logged.
  std::string Log() const { return ReadFile(dir_ / "error.log") + ReadFile(dir_ / "output.log"); }

 private:
  int port_;
  fs::path dir_;
  pid_t pid_ = -1;
  bool ok_ = false;
};

// The README's nginx site block, pointed at this test's blog, folder and port.
std::string ReadmeSiteBlock(int nginxPort, int blogPort, const fs::path& workdir) {
  // Takes the first ```nginx fenced block of the README. Without one, an empty string is returned,
  // which the test asserts against.
  std::string readme = ReadFile(fs::path(TAVRO_SOURCE_DIR) / "README.md");
  std::size_t start = readme.find("```nginx\n");
  if (start == std::string::npos) return {};
  // 9 is the length of "```nginx\n": three backticks, five letters, one newline.
  start += 9;
  // The block runs to the next fence. If there is none, find gives npos and substr clamps to the
  // rest of the file.
  std::string block = readme.substr(start, readme.find("```", start) - start);
  // Replaces the first exact occurrence only. If the README's line has changed, the test fails
  // naming that line, instead of running nginx on port 80 or against the README's example
  // upstream.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::size_t at = block.find(from);
    if (at == std::string::npos) {
      ADD_FAILURE() << "the README's site block no longer holds: " << from;
      return;
    }
    block.replace(at, from.size(), to);
  };
  replace("listen 80;", "listen 127.0.0.1:" + std::to_string(nginxPort) + ";");
  replace("server 127.0.0.1:28080;", "server 127.0.0.1:" + std::to_string(blogPort) + ";");
  // root points at the blog's workdir, so static files that nginx serves itself come from the same
  // folder where the test writes site.css.
  replace("root /srv/blog;", "root " + workdir.string() + ";");
  return block;
}

// There is no proxy_set_header, and client_max_body_size 21m lifts nginx's 1m default for the
// upload.
std::string BareProxyBlock(int nginxPort, int blogPort) {
  // nginx's default: Host becomes the upstream's address.
  return "server {\n  listen 127.0.0.1:" + std::to_string(nginxPort) + ";\n  client_max_body_size 21m;\n"
         "  location / { proxy_pass http://127.0.0.1:" + std::to_string(blogPort) + "; }\n}\n";
}

class BehindNginx : public ::testing::TestWithParam<bool> {};

// The parameter chooses the README block (true) or the bare proxy_pass (false). blog_url is
// nginx's own address, so a browser Origin of that address is the blog's.
TEST_P(BehindNginx, SavesAndUploadsFromTheBlogsPages) {
  E2E_REQUIRE_DB();
  if (Nginx::Binary().empty()) GTEST_SKIP() << "nginx is not installed (scripts/deps installs it)";
  const bool readme = GetParam();
  // The port is picked before the blog starts, so blog_url can name it.
  const int nginxPort = FreePort();
  const std::string address = "http://127.0.0.1:" + std::to_string(nginxPort);
  BlogServer blog("blog_url = " + address + "\n");
  ASSERT_TRUE(blog.ok()) << blog.failure();
  // Written before nginx starts; it is one of the targets checked for framing headers below.
  WriteFile(blog.workdir() / "static/site.css", "body { color: black }\n");
  const std::string site = readme ? ReadmeSiteBlock(nginxPort, blog.port(), blog.workdir())
                                  : BareProxyBlock(nginxPort, blog.port());
  ASSERT_FALSE(site.empty()) << "no ```nginx block in README.md";
  Nginx nginx(site, nginxPort);
  ASSERT_TRUE(nginx.ok()) << nginx.Log();
  int64_t cat = blog.AddCatalog("notes", "Notes");

  // What a browser on the public address sends, without Sec-Fetch-Site (older browsers).
  const Headers page = BlogServer::Admin({{"Origin", address}});
  // Sends straight to nginx's port, adding the given Content-Type to the headers.
  auto post = [&](const std::string& target, const std::string& body, const std::string& type, const Headers& h) {
    Headers all = h;
    all.emplace_back("Content-Type", type);
    return Request(nginxPort, "POST", target, all, body);
  };
  HttpResponse saved = post("/me/article/add", FormEncode(ArticleForm(cat, "via-nginx")),
                            "application/x-www-form-urlencoded", page);
  EXPECT_EQ(saved.body, "Add success") << nginx.Log();
  EXPECT_EQ(blog.Scalar("SELECT COUNT(*) FROM bb_blog WHERE ident = 'via-nginx'"), 1);
  HttpResponse shown = Request(nginxPort, "GET", "/article/via-nginx");
  EXPECT_EQ(shown.status, 200);
  EXPECT_NE(shown.body.find("saved through the proxy"), std::string::npos);

  const std::string form = "application/x-www-form-urlencoded";
  // Another site's Origin through the proxy must get the 302 refusal and leave no row.
  HttpResponse foreign = post("/me/article/add", FormEncode(ArticleForm(cat, "forged")), form,
                              BlogServer::Admin({{"Origin", "http://evil.example"}}));
  EXPECT_EQ(foreign.status, 302);
  EXPECT_EQ(blog.Scalar("SELECT COUNT(*) FROM bb_blog WHERE ident = 'forged'"), 0);

  // An image through the proxy, and back through it as a picture that cannot act as a page.
  Multipart image;
  image.File("image", "proxied.png", SmallPng());
  // Finish() gives the encoded body and ContentType() its matching type, including the boundary.
  HttpResponse up = post("/api/upload", image.Finish(), image.ContentType(), page);
  ASSERT_EQ(up.status, 200) << nginx.Log();
  auto answer = nlohmann::json::parse(up.body);
  ASSERT_EQ(answer["success"], true);
  // link is a path starting with "/"; dropping that slash makes it relative to the workdir. The
  // bytes served through nginx must equal the stored file.
  HttpResponse pic = Request(nginxPort, "GET", answer["link"].get<std::string>());
  EXPECT_EQ(pic.body, ReadFile(blog.workdir() / answer["link"].get<std::string>().substr(1)));
  EXPECT_EQ(pic.Header("x-content-type-options"), "nosniff");
  EXPECT_NE(pic.Header("content-security-policy").find("sandbox"), std::string::npos);

  // Pages and static files carry the framing headers through the proxy, whoever serves them.
  for (const std::string target : {"/", "/static/site.css", "/me"}) {
    SCOPED_TRACE(target);
    HttpResponse r = Request(nginxPort, "GET", target);
    EXPECT_EQ(r.Header("x-frame-options"), "DENY");
    EXPECT_EQ(r.All("x-frame-options").size(), 1u);
    EXPECT_EQ(r.Header("referrer-policy"), "strict-origin-when-cross-origin");
  }
}

// true is named ReadmeSiteBlock and false BareProxyPass in the test names.
INSTANTIATE_TEST_SUITE_P(Sites, BehindNginx, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "ReadmeSiteBlock" : "BareProxyPass"; });

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// Whether something listens on the loopback port.
bool Listening(int port) {
  // connect succeeds only when something accepts on the loopback port; nothing is sent.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return up;
}

// The blog as a FastCGI responder behind nginx, which keeps its connections to the blog open
// and sends request after request on them: pages, a save, a body larger than one record, HEAD.
TEST(BlogFastCgi, ServesBehindNginxOnKeptConnections) {
  E2E_REQUIRE_DB();
  if (Nginx::Binary().empty()) GTEST_SKIP() << "nginx is not installed (scripts/deps installs it)";
  const int nginxPort = FreePort();
  const std::string address = "http://127.0.0.1:" + std::to_string(nginxPort);
  // With enablefcgi the blog's port speaks FastCGI, and Listening, which needs only a connection,
  // is handed to BlogServer.
  BlogServer blog("enablefcgi = true\nblog_url = " + address + "\n", Listening);
  ASSERT_TRUE(blog.ok()) << blog.failure();
  // An upstream with keepalive 4 plus fastcgi_keep_conn on keeps nginx's connections to the blog
  // open between requests. REQUEST_URI is passed with the original target.
  const std::string site = "upstream blog { server 127.0.0.1:" + std::to_string(blog.port()) +
                           "; keepalive 4; }\n"
                           "server {\n  listen 127.0.0.1:" + std::to_string(nginxPort) +
                           ";\n  client_max_body_size 2m;\n  location / {\n    include /etc/nginx/fastcgi_params;\n"
                           "    fastcgi_param REQUEST_URI $request_uri;\n    fastcgi_keep_conn on;\n"
                           "    fastcgi_pass blog;\n  }\n}\n";
  Nginx nginx(site, nginxPort);
  ASSERT_TRUE(nginx.ok()) << nginx.Log();
  int64_t cat = blog.AddCatalog("notes", "Notes");

  // Three rounds, so later requests follow earlier ones on kept connections.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    HttpResponse health = Request(nginxPort, "GET", "/api/health");
    EXPECT_EQ(health.status, 200) << nginx.Log();
    HttpResponse home = Request(nginxPort, "GET", "/");
    EXPECT_EQ(home.status, 200);
    EXPECT_NE(home.body.find("Notes"), std::string::npos);
  }
  // A body of several records (nginx cuts at 32 KiB or less).
  const std::string text(100000, 'x');
  auto form = ArticleForm(cat, "fastcgi");
  for (auto& [k, v] : form)
    if (k == "content") v = text;
  Headers headers = BlogServer::Admin({{"Origin", address}});
  headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  HttpResponse saved = Request(nginxPort, "POST", "/me/article/add", headers, FormEncode(form));
  EXPECT_EQ(saved.body, "Add success") << saved.status << "\n" << nginx.Log();
  HttpResponse shown = Request(nginxPort, "GET", "/article/fastcgi");
  EXPECT_EQ(shown.status, 200);
  // Finding all 100000 bytes shows the page, sent back over several records, arrived whole.
  EXPECT_NE(shown.body.find(text), std::string::npos) << "an answer of several records arrives whole";
  HttpResponse head = Request(nginxPort, "HEAD", "/article/fastcgi");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(Request(nginxPort, "GET", "/article/none").status, 404);
}

}  // namespace
}  // namespace e2e
