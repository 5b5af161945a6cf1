// Oversized and odd requests: headers, bodies, multipart parts and parameter counts beyond the
// limits, methods outside the accepted set, and login cookies in forged shapes. Each gets a
// clear refusal or the page's usual answer, changes nothing, and leaves the server serving.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/blog/blog_server.h"
#include "tests/e2e/blog/raw_client.h"

namespace e2e {
namespace hostile_requests_test {  // named: its program compiles several files as one unit

// True when t occurs anywhere in s. An empty t always matches.
bool Has(const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; }

// The request line, a fixed Host, the caller's header lines (each already ending in CRLF),
// Connection: close, then the blank line. No body follows unless the caller appends one.
std::string Head(const std::string& requestLine, const std::string& headers = "") {
  return requestLine + "\r\nHost: 127.0.0.1\r\n" + headers + "Connection: close\r\n\r\n";
}

// The files left in the server's temporary directory once it has finished with the request
// (removal may follow the answer by a moment, so a few seconds are allowed).
std::vector<std::string> LeftInTmp(const BlogServer& blog) {
  std::vector<std::string> out;
  // Up to 100 polls at 50 ms, about five seconds, returning the last listing. A non-empty result
  // means files stayed that long. tmp must exist, or directory_iterator throws.
  for (int i = 0; i < 100; ++i) {
    out.clear();
    for (auto& e : fs::directory_iterator(blog.workdir() / "tmp")) out.push_back(e.path().string());
    if (out.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return out;
}

TEST(BlogHostileRequests, OversizedHeadersAndBodiesAreRefused) {
  E2E_REQUIRE_DB();
  BlogServer blog;
  ASSERT_TRUE(blog.ok()) << blog.failure();
  struct Case {
    std::string name, bytes;
    int status;
  };
  std::string manyHeaders;
  // Each line is about 68 bytes, so 20,000 of them come to roughly 1.3 MB spread over many short
  // lines, unlike the single huge line in the first case.
  for (int i = 0; i < 20000; ++i) manyHeaders += "X-Filler-" + std::to_string(i) + ": " + std::string(50, 'f') + "\r\n";
  // 1100 KiB is just over 1 MiB. 200LL << 20 declares a 200 MiB body without sending it, so the
  // 413 must come from the header alone. Oversized header material gets 431.
  const Case cases[] = {
      {"one header line beyond 1 MiB", Head("GET / HTTP/1.1", "X-Big: " + std::string(1100 * 1024, 'h') + "\r\n"), 431},
      {"20,000 header lines", Head("GET / HTTP/1.1", manyHeaders), 431},
      {"a cookie beyond 1 MiB", Head("GET /me HTTP/1.1", "Cookie: bb_name=" + std::string(1100 * 1024, 'c') + "\r\n"),
       431},
      {"a request target beyond 1 MiB", Head("GET /?q=" + std::string(1100 * 1024, 'q') + " HTTP/1.1"), 431},
      {"a declared body beyond the body limit",
       Head("POST /login HTTP/1.1",
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(200LL << 20) +
                "\r\n"),
       413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = RawExchange("127.0.0.1", blog.port(), c.bytes);
    ASSERT_TRUE(r.connected);
    EXPECT_EQ(r.status, c.status) << r.text.substr(0, 200);
    // After each refusal the server still answers a normal request.
    EXPECT_EQ(blog.Get("/api/health").body, "ok");
  }

  // A form body beyond the form limit is not parsed at all: the credentials in it do not count.
  std::string body = "name=" + kRootName + "&password=" + kRootPass + "&pad=" + std::string(11 << 20, 'p');
  // The padding of 11 << 20 bytes, 11 MiB, puts the form beyond its limit. The answer "name is
  // blank", the one an empty form gets, shows the credentials at the front were never read.
  auto big = Request(blog.port(), "POST", "/login", {{"Content-Type", "application/x-www-form-urlencoded"}}, body);
  EXPECT_EQ(big.status, 200);
  EXPECT_EQ(big.body, "name is blank");
  EXPECT_TRUE(big.All("set-cookie").empty());
  // No temporary file stays behind from holding the large body.
  EXPECT_TRUE(LeftInTmp(blog).empty());
}

TEST(BlogHostileRequests, ParameterFloodsGetTheUsualAnswer) {
  E2E_REQUIRE_DB();
  BlogServer blog;
  ASSERT_TRUE(blog.ok()) << blog.failure();
  std::string query;
  // 100,000 empty parameters of about 8 bytes each make roughly 0.8 MB of query, under the 1 MiB
  // header limit, so the home page must answer as usual.
  for (int i = 0; i < 100000; ++i) query += "a" + std::to_string(i) + "=&";
  auto home = RawExchange("127.0.0.1", blog.port(), Head("GET /?" + query + " HTTP/1.1"));
  EXPECT_EQ(home.status, 200);

  // 700,000 fields in a form under the size limit: all parsed, the last ones included.
  std::string form;
  // About 6 MB of empty fields, under the form limit. The real name and password come last, and
  // "name is incorrect" rather than "name is blank" shows parsing reached them.
  for (int i = 0; i < 700000; ++i) form += "k" + std::to_string(i) + "=&";
  form += "name=nobody&password=x";
  auto login = Request(blog.port(), "POST", "/login", {{"Content-Type", "application/x-www-form-urlencoded"}}, form);
  EXPECT_EQ(login.body, "name is incorrect");

  // 200,000 values of one name, and 50,000 cookies.
  std::string same;
  // 200,000 copies of one name. "name is incorrect" shows some value of name was taken and
  // checked.
  for (int i = 0; i < 200000; ++i) same += "name=x&";
  EXPECT_EQ(Request(blog.port(), "POST", "/login", {{"Content-Type", "application/x-www-form-urlencoded"}},
                    same + "password=x")
                .body,
            "name is incorrect");
  std::string cookies;
  // About 0.5 MB of unrelated cookies before the genuine pair. The 200 shows the login pair is
  // still found behind them.
  for (int i = 0; i < 50000; ++i) cookies += "c" + std::to_string(i) + "=v; ";
  auto many = RawExchange("127.0.0.1", blog.port(),
                          Head("GET /me HTTP/1.1", "Cookie: " + cookies + "bb_name=" + kRootName +
                                                       "; bb_password=" + RootPassDigest() + "\r\n"));
  EXPECT_EQ(many.status, 200);
  EXPECT_EQ(blog.Get("/api/health").body, "ok");
}

TEST(BlogHostileRequests, MultipartBeyondItsLimitsWritesNothing) {
  E2E_REQUIRE_DB();
  BlogServer blog;
  ASSERT_TRUE(blog.ok()) << blog.failure();
  const std::string b = "limitBoundary";
  // One part with optional extra header lines. The "\r\n" after headers is the blank line that
  // ends the part's header.
  auto part = [&](const std::string& disposition, const std::string& headers, const std::string& content) {
    return "--" + b + "\r\nContent-Disposition: form-data; " + disposition + "\r\n" + headers + "\r\n" + content +
           "\r\n";
  };
  // A valid image part follows the hostile ones, so a refusal cannot come from a missing file.
  const std::string image = part(R"(name="image"; filename="shot.png")", "", "png");
  std::string manyParts;
  for (int i = 0; i < 1001; ++i) manyParts += part("name=\"f" + std::to_string(i) + "\"; filename=\"f.png\"", "", "x");
  std::string manyLines;
  for (int i = 0; i < 101; ++i) manyLines += "X-Line-" + std::to_string(i) + ": x\r\n";
  struct Case {
    std::string name, body;
  };
  // 75 << 20 is a 75 MiB text field and 70 << 20 a 70 MiB file. In the last case, image loses its
  // trailing CRLF, so the final delimiter appended below has no CRLF before it.
  const Case cases[] = {
      {"1,001 parts", manyParts + image},
      {"101 header lines in a part", part(R"(name="image"; filename="lines.png")", manyLines, "png")},
      {"a part header beyond 16 KiB",
       part(R"(name="image"; filename="head.png")", "X-Long: " + std::string(17 * 1024, 'l') + "\r\n", "png")},
      {"a field value beyond the form allowance", part(R"(name="savepath")", "", std::string(75 << 20, 'v')) + image},
      {"a file part beyond memory, then a refused path",
       part(R"(name="savepath")", "", "/../..") + part(R"(name="image"; filename="big.png")", "",
                                                       std::string(70 << 20, 'b'))},
      {"no closing delimiter", image.substr(0, image.size() - 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Request(blog.port(), "POST", "/api/upload",
                     BlogServer::Admin({{"Content-Type", "multipart/form-data; boundary=" + b}}), c.body + "--" + b + "--\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(nlohmann::json::parse(r.body)["success"], false);
    // The upload directory stays empty: not even the valid image in these bodies was stored.
    EXPECT_TRUE(fs::is_empty(blog.workdir() / "static/uploads"));
    EXPECT_TRUE(LeftInTmp(blog).empty());
  }
  EXPECT_EQ(blog.Get("/api/health").body, "ok");
}

TEST(BlogHostileRequests, MethodsOutsideTheSetChangeNothing) {
  E2E_REQUIRE_DB();
  BlogServer blog;
  ASSERT_TRUE(blog.ok()) << blog.failure();
  // One catalog, one article and one static file, so state() can see any deletion or edit a method
  // might make.
  int64_t cat = blog.AddCatalog("notes", "Notes");
  int64_t art = blog.AddArticle(cat, "kept", "Kept", 1, "body");
  WriteFile(blog.workdir() / "static/ok.txt", "STATIC-ORIGINAL");
  // Catalog count and names, article count and titles, and the static file's content, joined into
  // one string compared with the snapshot after each request.
  auto state = [&] {
    return blog.Text("SELECT CONCAT(COUNT(*), GROUP_CONCAT(name)) FROM bb_catalog") + "|" +
           blog.Text("SELECT CONCAT(COUNT(*), GROUP_CONCAT(title)) FROM bb_blog") + "|" +
           ReadFile(blog.workdir() / "static/ok.txt");
  };
  const std::string before = state();
  const std::string scat = std::to_string(cat), sart = std::to_string(art);
  const std::string cookie = "Cookie: bb_name=" + kRootName + "; bb_password=" + RootPassDigest() + "\r\n";
  // "title=overwritten" is 17 bytes and is appended after these headers, so every request carries
  // a form that would rename the article if it were accepted.
  const std::string body = "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 17\r\n";

  struct Case {
    std::string method, target;
  };
  // Methods outside the set, a lower-case get (methods are case-sensitive), CONNECT with an
  // authority-form target, and M-SEARCH with the asterisk target.
  const Case cases[] = {
      {"PUT", "/static/ok.txt"},
      {"DELETE", "/static/ok.txt"},
      {"PATCH", "/static/ok.txt"},
      {"POST", "/static/ok.txt"},
      {"DELETE", "/me/article/del?id=" + sart},
      {"PUT", "/me/catalog/del?id=" + scat},
      {"PATCH", "/me/article/edit?id=" + sart},
      {"OPTIONS", "/me/catalog/del?id=" + scat},
      {"PROPFIND", "/me/article/del?id=" + sart},
      {"get", "/me/article/del?id=" + sart},
      {"DELETE", "/article/kept"},
      {"TRACE", "/article/kept"},
      {"TRACE", "/me"},
      {"CONNECT", "127.0.0.1:22"},
      {"M-SEARCH", "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = RawExchange("127.0.0.1", blog.port(), Head(c.method + " " + c.target + " HTTP/1.1", cookie + body) +
                                                       "title=overwritten");
    ASSERT_TRUE(r.connected);
    // Each is refused as a client error: at least 400 and below 500.
    EXPECT_GE(r.status, 400) << r.text.substr(0, 200);
    EXPECT_LT(r.status, 500) << r.text.substr(0, 200);
    // Nothing of the request comes back: no echo of the credential.
    EXPECT_FALSE(Has(r.text, RootPassDigest()));
    EXPECT_FALSE(Has(r.text, "STATIC-ORIGINAL"));
    EXPECT_EQ(state(), before);
  }
  // Malformed methods are a bad request.
  for (const std::string& line : std::vector<std::string>{"G@T / HTTP/1.1", "GET\t/ HTTP/1.1",
                                                         std::string(64 * 1024, 'G') + " / HTTP/1.1"}) {
    // Only the first 20 characters go into the trace, so the 64 KiB method does not flood the
    // output.
    SCOPED_TRACE(line.substr(0, 20));
    auto r = RawExchange("127.0.0.1", blog.port(), Head(line));
    EXPECT_GE(r.status, 400);
    EXPECT_LT(r.status, 500);
  }
  // HEAD is in the static files' set: the status and headers, no body.
  auto head = Request(blog.port(), "HEAD", "/static/ok.txt");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(state(), before);
}

TEST(BlogHostileRequests, LoginCookiesInForgedShapesAreVisitors) {
  E2E_REQUIRE_DB();
  BlogServer blog;
  ASSERT_TRUE(blog.ok()) << blog.failure();
  const std::string digest = RootPassDigest();
  // Upper-cases the characters at even indexes, so the value differs from the digest only in
  // letter case; only a case-insensitive comparison would accept it.
  std::string upperHalf = digest;
  for (std::size_t i = 0; i < upperHalf.size(); i += 2)
    upperHalf[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upperHalf[i])));
  // The login tests cover flipped, cut, upper-case and plain-text passwords; these are the shapes
  // a lenient cookie parser (quotes, escapes, prefixes, other headers) or comparison would let through.
  const std::vector<Headers> forged = {
      {{"Cookie", "bb_name=\"" + kRootName + "\"; bb_password=\"" + digest + "x\""}},
      {{"Cookie", "bb_name=" + kRootName + "; bb_password=\" " + digest + "\""}},
      {{"Cookie", "bb_name=" + kRootName + "; bb_password=" + digest.substr(0, 48)}},
      {{"Cookie", "bb_name=" + kRootName + "; bb_password=" + upperHalf}},
      {{"Cookie", "bb_name=" + kRootName + "%00; bb_password=" + digest + "%00"}},
      {{"Cookie", "bb_name=" + kRootName + "x; bb_password=" + digest}},
      {{"Cookie", "bb_name=; bb_password=; " + std::string(4000, 'z') + "=" + digest}},
      {{"Cookie", "bb_name=" + kRootName}, {"X-Cookie", "bb_password=" + digest}},
      {{"Cookie", "bb_name=" + kRootName + "; bb_password=" + std::string(96, '0')}},
      // The digest of an empty password.
      {{"Cookie", "bb_name=" + kRootName +
                      "; bb_password=38b0f117051c26954b810cc88f56245c224ec8fffeba92935f8051fbb06f9eb55e78c2a5fab04b3a56353"
                      "2f14898b95b"}},
  };
  // Each forged shape must be a visitor twice over: /me redirects to /login, and an upload answers
  // success false.
  for (const auto& h : forged) {
    SCOPED_TRACE(h.front().second.substr(0, 120));
    auto r = blog.Get("/me", h);
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.Header("location"), "/login");
    auto upload = nlohmann::json::parse(
        blog.PostMultipart("/api/upload", Multipart().File("image", "forged.png", "x"), h).body);
    EXPECT_EQ(upload["success"], false);
  }
  // No upload was stored under any forged cookie.
  EXPECT_TRUE(fs::is_empty(blog.workdir() / "static/uploads"));
  // The genuine pair opens the area, whatever other cookies come along.
  EXPECT_EQ(blog.Get("/me", {{"Cookie", "a=1; bb_name=" + kRootName + "; x=\"y\"; bb_password=" + digest}}).status,
            200);
}

}  // namespace
}  // namespace e2e
