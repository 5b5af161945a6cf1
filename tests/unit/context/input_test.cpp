// The reading half of the request context: request line, host, proxies, parameters, Query
// order, body copies, form parsing and binding.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "tavro/context/acceptencoder.h"
#include "tavro/context/context.h"
#include "tests/support/request_fixture.h"

namespace input_test {  // named: its program compiles several files as one unit

using tavro::context::Context;
using tavro::testing::MakeRequest;

// The record that BindScalarsListsMapsAndRecords fills from the "u" query keys. The defaults are
// what each field keeps if nothing binds it.
struct Bound {
  int Age = 0;
  std::string Name;
  bool Admin = false;
  double Score = 0;
};
// Describes the four fields to Boost.Describe, which lets reflection-based code enumerate them by
// name in declaration order.
BOOST_DESCRIBE_STRUCT(Bound, (), (Age, Name, Admin, Score))

// One request bound to a context, with the recorder it answers to.
struct Fixture {
  tavro::http::Request req;
  tavro::http::ResponseRecorder rec;
  Context ctx;
  // Reset runs in the body, after req and rec are built, because the context is pointed at both.
  // It is only valid while the fixture lives.
  explicit Fixture(tavro::http::Request r) : req(std::move(r)) { ctx.Reset(rec, req); }
};

TEST(Input, HostPortAndSubDomains) {
  struct Case {
    std::string host;
    std::string wantHost;
    int wantPort;
    std::string wantSub;
  };
  // An empty Host falls back to "localhost" and port 80. A port that is not numeric gives 0 but is
  // still stripped from the host. SubDomains are the labels before the last two, so
  // "a.b.example.com" yields "a.b". Bracketed IPv6 loses its brackets, while a bare "::1" is not
  // split at its colons.
  const std::vector<Case> cases = {
      {"", "localhost", 80, ""},
      {"example.com", "example.com", 80, ""},
      {"example.com:8080", "example.com", 8080, ""},
      {"example.com:abc", "example.com", 0, ""},
      {"a.b.example.com", "a.b.example.com", 80, "a.b"},
      {"www.example.com:81", "www.example.com", 81, "www"},
      {"[::1]:8443", "::1", 8443, ""},
      {"::1", "::1", 80, ""},
  };
  for (const auto& c : cases) {
    Fixture f(MakeRequest("GET", "/", {{"Host", c.host}}));
    EXPECT_EQ(f.ctx.Input.Host(), c.wantHost) << c.host;
    // Domain equals Host in every row.
    EXPECT_EQ(f.ctx.Input.Domain(), c.wantHost) << c.host;
    EXPECT_EQ(f.ctx.Input.Port(), c.wantPort) << c.host;
    EXPECT_EQ(f.ctx.Input.SubDomains(), c.wantSub) << c.host;
  }
}

TEST(Input, SchemeSiteAndSecure) {
  Fixture plain(MakeRequest("GET", "/x", {{"Host", "h.test:81"}}));
  EXPECT_EQ(plain.ctx.Input.Scheme(), "http");
  EXPECT_EQ(plain.ctx.Input.Site(), "http://h.test");
  EXPECT_FALSE(plain.ctx.Input.IsSecure());

  Fixture forwarded(MakeRequest("GET", "/x", {{"X-Forwarded-Proto", "https"}}));
  EXPECT_EQ(forwarded.ctx.Input.Scheme(), "https");
  EXPECT_TRUE(forwarded.ctx.Input.IsSecure());

  // An absolute request target supplies its own scheme, here "ftp".
  Fixture absolute(MakeRequest("GET", "ftp://h.test/x"));
  EXPECT_EQ(absolute.ctx.Input.Scheme(), "ftp");

  auto r = MakeRequest("GET", "/x");
  // With no forwarding header and no absolute URL, a TLS connection alone makes the scheme https.
  r.TLS = true;
  Fixture tls(std::move(r));
  EXPECT_EQ(tls.ctx.Input.Scheme(), "https");
}

TEST(Input, ProxyAndIP) {
  struct Case {
    std::string forwarded;
    std::string remote;
    std::vector<std::string> proxy;
    std::string ip;
  };
  const std::vector<Case> cases = {
      {"", "10.0.0.9:51000", {}, "10.0.0.9"},
      {"", "[fe80::1]:443", {}, "fe80::1"},
      {"", "@", {}, "@"},
      {"1.2.3.4", "10.0.0.9:1", {"1.2.3.4"}, "1.2.3.4"},
      {"1.2.3.4:99, 5.6.7.8", "10.0.0.9:1", {"1.2.3.4:99", " 5.6.7.8"}, "1.2.3.4"},
      {" 1.2.3.4", "10.0.0.9:1", {" 1.2.3.4"}, " 1.2.3.4"},
      {",5.6.7.8", "10.0.0.9:1", {"", "5.6.7.8"}, "10.0.0.9"},
  };
  for (const auto& c : cases) {
    // The header is attached only when the row has one, so the empty rows test a request with no
    // X-Forwarded-For at all.
    auto r = MakeRequest("GET", "/", c.forwarded.empty() ? std::vector<std::pair<std::string, std::string>>{}
                                                         : std::vector<std::pair<std::string, std::string>>{
                                                               {"X-Forwarded-For", c.forwarded}});
    r.RemoteAddr = c.remote;
    Fixture f(std::move(r));
    auto proxy = f.ctx.Input.Proxy();
    EXPECT_EQ(std::vector<std::string>(proxy.begin(), proxy.end()), c.proxy) << c.forwarded;
    EXPECT_EQ(f.ctx.Input.IP(), c.ip) << c.forwarded;
  }
}

TEST(Input, RequestLineAndHeaderTests) {
  Fixture f(MakeRequest("POST", "/a%20b?x=1",
                        {{"X-Requested-With", "XMLHttpRequest"},
                         {"Upgrade", "websocket"},
                         {"Content-Type", "multipart/form-data; boundary=z"},
                         {"Referer", "http://r.test/"},
                         {"User-Agent", "ua/1"}}));
  auto& in = f.ctx.Input;
  EXPECT_EQ(in.Protocol(), "HTTP/1.1");
  EXPECT_EQ(in.URI(), "/a%20b?x=1");
  // URL is the percent-decoded path without the query, while URI keeps the raw request target.
  EXPECT_EQ(in.URL(), "/a b");
  EXPECT_TRUE(in.IsPost());
  EXPECT_TRUE(in.Is("POST"));
  // Is compares the method case-sensitively, so "post" does not match.
  EXPECT_FALSE(in.Is("post"));
  EXPECT_FALSE(in.IsGet());
  EXPECT_TRUE(in.IsAjax());
  EXPECT_TRUE(in.IsWebsocket());
  // IsUpload is true for this multipart/form-data Content-Type.
  EXPECT_TRUE(in.IsUpload());
  EXPECT_EQ(in.Refer(), "http://r.test/");
  EXPECT_EQ(in.UserAgent(), "ua/1");
  // Header lookup ignores the case of the name, and a header that is absent reads as "".
  EXPECT_EQ(in.Header("user-agent"), "ua/1");
  EXPECT_EQ(in.Header("X-Missing"), "");

  Fixture g(MakeRequest("GET", "/", {{"X-Requested-With", "xmlhttprequest"}}));
  // IsAjax needs the exact value "XMLHttpRequest", so a lower-case value does not count.
  EXPECT_FALSE(g.ctx.Input.IsAjax());
}

TEST(Input, AcceptTests) {
  struct Case {
    std::string accept;
    bool html, xml, json;
  };
  // application/xhtml+xml counts as HTML, and text/xml counts as XML. An entry that carries a q
  // parameter does not count, as the application/xml;q=0.9 and application/json;q=1 rows show. An
  // entry after ", " still matches, and an empty header accepts nothing.
  const std::vector<Case> cases = {
      {"text/html", true, false, false},
      {"text/html,application/xml;q=0.9", true, false, false},
      {"application/xhtml+xml,text/xml", true, true, false},
      {"application/json", false, false, true},
      {"application/json;q=1", false, false, false},
      {"text/plain, application/json", false, false, true},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    Fixture f(MakeRequest("GET", "/", {{"Accept", c.accept}}));
    EXPECT_EQ(f.ctx.Input.AcceptsHTML(), c.html) << c.accept;
    EXPECT_EQ(f.ctx.Input.AcceptsXML(), c.xml) << c.accept;
    EXPECT_EQ(f.ctx.Input.AcceptsJSON(), c.json) << c.accept;
  }
}

TEST(Input, CookieAndParams) {
  Fixture f(MakeRequest("GET", "/", {{"Cookie", "a=1; bb_name=admin"}}));
  EXPECT_EQ(f.ctx.Input.Cookie("bb_name"), "admin");
  // GetCookie on the context reads the same Cookie header as Input.Cookie.
  EXPECT_EQ(f.ctx.GetCookie("a"), "1");
  EXPECT_EQ(f.ctx.Input.Cookie("zz"), "");

  auto& in = f.ctx.Input;
  in.SetParam(":ident", "abc");
  in.SetParam(":page", "2");
  // Setting a name that already exists replaces its value, so the count stays at 2.
  in.SetParam(":ident", "def");
  EXPECT_EQ(in.ParamsLen(), 2u);
  EXPECT_EQ(in.Param(":ident"), "def");
  EXPECT_EQ(in.Params().at(":page"), "2");
  in.ResetParams();
  EXPECT_EQ(in.ParamsLen(), 0u);
}

TEST(Input, QueryOrder) {
  // Route parameters first (exact name), then body values, then URL query values.
  Fixture f(MakeRequest("POST", "/article/abc?ident=fromquery&x=q&only=q",
                        {{"Content-Type", "application/x-www-form-urlencoded"}}, "x=body&y=2"));
  f.ctx.Input.SetParam(":ident", "abc");
  f.ctx.Input.SetParam(":empty", "");
  EXPECT_EQ(f.ctx.Input.Query(":ident"), "abc");
  // Without the colon, "ident" does not reach the route parameter ":ident". With no body value of
  // that name, it falls through to the URL query.
  EXPECT_EQ(f.ctx.Input.Query("ident"), "fromquery");
  // A body value beats the URL query value of the same name.
  EXPECT_EQ(f.ctx.Input.Query("x"), "body");
  EXPECT_EQ(f.ctx.Input.Query("only"), "q");
  // A route parameter set to "" is returned as "", which reads the same as a missing name.
  EXPECT_EQ(f.ctx.Input.Query(":empty"), "");
  EXPECT_EQ(f.ctx.Input.Query("missing"), "");

  // After a multipart parse the URL values come first.
  std::string body =
      "--z\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nmultipart\r\n--z--\r\n";
  Fixture m(MakeRequest("POST", "/u?x=q", {{"Content-Type", "multipart/form-data; boundary=z"}}, body));
  // ParseFormOrMulitForm returns a false error when parsing succeeds.
  EXPECT_FALSE(m.ctx.Input.ParseFormOrMulitForm(1 << 20));
  EXPECT_EQ(m.ctx.Input.Query("x"), "q");
  // Form().All keeps every value of a name: the URL value first, then the multipart part.
  EXPECT_EQ(m.ctx.Input.Form().All("x"), (std::vector<std::string>{"q", "multipart"}));
}

TEST(Input, ParseFormOrMulitFormReportsParserText) {
  Fixture f(MakeRequest("POST", "/", {{"Content-Type", "multipart/form-data"}}, "x"));
  tavro::Error err = f.ctx.Input.ParseFormOrMulitForm(1 << 20);
  // The parser's text follows the fixed prefix directly, with no blank after the colon.
  EXPECT_EQ(err.message(), "Error parsing request body:no multipart boundary param in Content-Type");

  Fixture g(MakeRequest("POST", "/", {{"Content-Type", "application/x-www-form-urlencoded"}}, "a=%zz&b=1"));
  err = g.ctx.Input.ParseFormOrMulitForm(1 << 20);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("Error parsing request body:", 0), 0u) << err.message();
  // "%zz" is not a valid escape and makes parsing report an error, yet the well-formed pair b=1 is
  // still readable.
  EXPECT_EQ(g.ctx.Input.Query("b"), "1");
}

// Compresses text with the context's own encoder, WriteFile with the "gzip" encoding, reading from
// a stream into a string.
std::string gzipOf(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  tavro::context::WriteFile("gzip", out, in);
  return out;
}

TEST(Input, CopyBody) {
  Fixture none(MakeRequest("POST", "/"));
  // A request with no body copies as "".
  EXPECT_EQ(none.ctx.Input.CopyBody(100), "");

  Fixture plain(MakeRequest("POST", "/", {}, "0123456789"));
  EXPECT_EQ(plain.ctx.Input.CopyBody(4), "0123");
  EXPECT_EQ(plain.ctx.Input.RequestBody, "0123");
  // CopyBody keeps only the first limit bytes and stores them both in Input.RequestBody and back
  // in the request, replacing the original Body.
  EXPECT_EQ(plain.req.Body, "0123");

  std::string text(5000, 'a');
  Fixture gz(MakeRequest("POST", "/", {{"Content-Encoding", "gzip"}}, gzipOf(text)));
  EXPECT_EQ(gz.ctx.Input.CopyBody(1 << 20), text);
  // A gzip-encoded body is decompressed, and req.Body then holds the plain text.
  EXPECT_EQ(gz.req.Body, text);

  // The decompressed text is held to the same limit.
  Fixture bomb(MakeRequest("POST", "/", {{"Content-Encoding", "gzip"}}, gzipOf(std::string(100000, 'b'))));
  EXPECT_EQ(bomb.ctx.Input.CopyBody(1000).size(), 1000u);

  Fixture broken(MakeRequest("POST", "/", {{"Content-Encoding", "gzip"}}, "not gzip at all"));
  EXPECT_EQ(broken.ctx.Input.CopyBody(1 << 20), "");
  // An invalid gzip header copies "" and leaves req.Body as it was.
  EXPECT_EQ(broken.req.Body, "not gzip at all");

  // Only the exact token counts as gzip.
  Fixture other(MakeRequest("POST", "/", {{"Content-Encoding", "GZIP"}}, "raw"));
  EXPECT_EQ(other.ctx.Input.CopyBody(100), "raw");
}

// A body larger than the server keeps in memory arrives in a temporary file: the copy reads it
// from there, and replaces it with the copied bytes.
TEST(Input, CopyBodyOfABodyHeldOnDisk) {
  // Builds a request whose body lives only in a temporary file. Append returns a false error on
  // success, and the file's ownership moves into BodyFile.
  auto onDisk = [](const std::string& bytes, std::vector<std::pair<std::string, std::string>> headers = {}) {
    tavro::http::Request r = MakeRequest("POST", "/", std::move(headers));
    auto f = tavro::http::TempFile::Create();
    EXPECT_TRUE(f) << f.error().message();
    EXPECT_FALSE((*f)->Append(bytes));
    r.BodyFile = std::move(*f);
    return r;
  };
  std::string text;
  // The letters cycle through the alphabet, so a prefix taken from the wrong offset would fail the
  // comparison.
  for (int i = 0; i < 5000; ++i) text.push_back(char('a' + i % 26));

  Fixture plain(onDisk(text));
  EXPECT_EQ(plain.ctx.Input.CopyBody(1000), text.substr(0, 1000));
  EXPECT_EQ(plain.req.Body, text.substr(0, 1000));
  EXPECT_EQ(plain.req.BodyFile, nullptr);
  // After the copy the file is released, and BodySize reports the 1000 copied bytes, not the 5000
  // on disk.
  EXPECT_EQ(plain.req.BodySize(), 1000u);

  Fixture whole(onDisk(text));
  EXPECT_EQ(whole.ctx.Input.CopyBody(1 << 20), text);

  Fixture gz(onDisk(gzipOf(text), {{"Content-Encoding", "gzip"}}));
  EXPECT_EQ(gz.ctx.Input.CopyBody(1 << 20), text);
  EXPECT_EQ(gz.req.Body, text);

  // A broken gzip header copies nothing and leaves the body where it was.
  Fixture broken(onDisk("not gzip at all", {{"Content-Encoding", "gzip"}}));
  EXPECT_EQ(broken.ctx.Input.CopyBody(1 << 20), "");
  ASSERT_NE(broken.req.BodyFile, nullptr);
  // ReadBody shows that the file still holds the original bytes.
  EXPECT_EQ(broken.req.ReadBody(100).value(), "not gzip at all");
}

TEST(Input, DataMapIsLazyAndDroppedOnReset) {
  Fixture f(MakeRequest("GET", "/"));
  EXPECT_FALSE(f.ctx.Input.HasData());
  EXPECT_EQ(f.ctx.Input.GetData("k"), nullptr);
  f.ctx.Input.SetData("k", "v");
  ASSERT_NE(f.ctx.Input.GetData("k"), nullptr);
  EXPECT_EQ(f.ctx.Input.GetData("k")->str(), "v");
  // Data returns the same object on every call, so the map is created once and then reused.
  EXPECT_EQ(&f.ctx.Input.Data(), &f.ctx.Input.Data());
  // Resetting with the same request and recorder drops the map, so stored values do not carry over
  // to the next request.
  f.ctx.Reset(f.rec, f.req);
  EXPECT_FALSE(f.ctx.Input.HasData());
  EXPECT_EQ(f.ctx.Input.GetData("k"), nullptr);
}

TEST(Input, BindScalarsListsMapsAndRecords) {
  // The query holds bracketed list indices, a map with keys a and b, a record in both dotted and
  // bracketed form, and an index of 99999.
  Fixture f(MakeRequest(
      "GET",
      "/?n=42&bad=4x&flag=+ON+&no=yes&f=1.5&s=text&ids%5B%5D=7&ids%5B%5D=8&ids%5B0%5D=1&ids%5B3%5D=4&"
      "m%5Ba%5D=1&m%5Bb%5D=2&u.Age=30&u%5BName%5D=ann&u.Name=bob&u.Admin=true&u.Score=2.5&big%5B99999%5D=1"));
  auto& in = f.ctx.Input;
  int n = -1, bad = -1, missing = -1;
  bool flag = false, no = true;
  double fl = 0;
  std::string s;
  EXPECT_FALSE(in.Bind(n, "n"));
  EXPECT_EQ(n, 42);
  EXPECT_FALSE(in.Bind(bad, "bad"));
  EXPECT_EQ(bad, 0);
  EXPECT_FALSE(in.Bind(missing, "missing"));
  // A value that does not parse and a name that is missing both bind 0 without an error,
  // overwriting the -1.
  EXPECT_EQ(missing, 0);
  EXPECT_FALSE(in.Bind(flag, "flag"));
  EXPECT_TRUE(flag);
  EXPECT_FALSE(in.Bind(no, "no"));
  // The decoded value " ON " binds true, so surrounding blanks and letter case do not stop it,
  // while "yes" binds false.
  EXPECT_FALSE(no);
  EXPECT_FALSE(in.Bind(fl, "f"));
  EXPECT_EQ(fl, 1.5);
  EXPECT_FALSE(in.Bind(s, "s"));
  EXPECT_EQ(s, "text");

  std::vector<int> ids;
  EXPECT_FALSE(in.Bind(ids, "ids"));
  // Indexed entries fill their slots and gaps become 0, up to index 3. The two unindexed "ids[]"
  // values follow, giving {1, 0, 0, 4, 7, 8}.
  EXPECT_EQ(ids, (std::vector<int>{1, 0, 0, 4, 7, 8}));

  std::map<std::string, int> m;
  EXPECT_FALSE(in.Bind(m, "m"));
  EXPECT_EQ(m, (std::map<std::string, int>{{"a", 1}, {"b", 2}}));

  Bound u;
  EXPECT_FALSE(in.Bind(u, "u"));
  EXPECT_EQ(u.Age, 30);
  EXPECT_EQ(u.Name, "bob");  // the dotted form is looked at first
  EXPECT_TRUE(u.Admin);
  EXPECT_EQ(u.Score, 2.5);

  std::optional<int> opt;
  // An optional target becomes engaged with the bound value.
  EXPECT_FALSE(in.Bind(opt, "n"));
  EXPECT_EQ(opt, 42);

  std::vector<int> none{5};
  EXPECT_EQ(in.Bind(none, "nothing").message(), "tavro: reflect value is empty");
  // When no key matches a list, Bind returns an error and leaves the target untouched. A missing
  // scalar, by contrast, is set to 0.
  EXPECT_EQ(none, std::vector<int>{5});
  std::vector<int> huge;
  // Index 99999 is answered with an error rather than a vector grown that far.
  EXPECT_TRUE(in.Bind(huge, "big"));  // an absurd index is not honoured
}

}  // namespace
