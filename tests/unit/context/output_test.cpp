// The writing half of the request context: the response wrapper, bodies with compression,
// cookies, JSON/JSONP/XML, downloads, content types and the status tests.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <boost/describe/class.hpp>

#include "tavro/context/acceptencoder.h"
#include "tavro/context/context.h"
#include "tavro/context/gunzip.h"
#include "tests/support/request_fixture.h"

namespace output_test {  // named: its program compiles several files as one unit

// The record that describe_object turns into a template value. Its JSON and XML output follows the
// declaration order Id, Title, Draft.
struct Post {
  int Id = 0;
  std::string Title;
  bool Draft = false;
};
BOOST_DESCRIBE_STRUCT(Post, (), (Id, Title, Draft))

using tavro::context::Context;
using tavro::testing::MakeRequest;

struct Fixture {
  tavro::http::Request req;
  tavro::http::ResponseRecorder rec;
  Context ctx;
  // The recorder gets a flag that is true only for HEAD requests. The compression cases skip the
  // body comparison for HEAD.
  explicit Fixture(tavro::http::Request r) : req(std::move(r)), rec(req.Method == "HEAD") { ctx.Reset(rec, req); }
  // Sends what the handler left, as the server does when it returns.
  void finish() { rec.Finish(); }
};

TEST(Response, FirstStatusWins) {
  Fixture f(MakeRequest("GET", "/"));
  auto& w = f.ctx.ResponseWriter;
  EXPECT_FALSE(w.Started);
  EXPECT_EQ(w.Status, 0);
  w.WriteHeader(404);
  // Only the first WriteHeader call takes effect, so the later 500 is ignored.
  w.WriteHeader(500);
  EXPECT_TRUE(w.Started);
  EXPECT_EQ(w.Status, 404);
  f.finish();
  EXPECT_EQ(f.rec.Code(), 404);
}

TEST(Response, WriteStartsAndResetForgets) {
  Fixture f(MakeRequest("GET", "/"));
  f.ctx.WriteString("<p>hi</p>");
  EXPECT_TRUE(f.ctx.ResponseWriter.Started);
  // Writing a body starts the response but leaves the writer's Status at 0. The code is only
  // settled when the recorder finishes.
  EXPECT_EQ(f.ctx.ResponseWriter.Status, 0);
  f.finish();
  EXPECT_EQ(f.rec.Body, "<p>hi</p>");
  // With no type set, the finished response is labelled as UTF-8 HTML.
  EXPECT_EQ(f.rec.SentHeader().Get("Content-Type"), "text/html; charset=utf-8");

  tavro::http::ResponseRecorder next;
  f.ctx.Reset(next, f.req);
  EXPECT_FALSE(f.ctx.ResponseWriter.Started);
  // Reset onto another recorder clears Started and points the writer at the new one.
  EXPECT_EQ(f.ctx.ResponseWriter.Writer, &next);
}

TEST(Output, BodySendsPendingStatusOnce) {
  Fixture f(MakeRequest("GET", "/"));
  f.ctx.Output.SetStatus(201);
  EXPECT_FALSE(f.ctx.Output.Body("created"));
  EXPECT_EQ(f.ctx.Output.Status, 0);
  // SetStatus only stores a pending status in Output. Body sends it to the writer and clears
  // Output.Status back to 0.
  EXPECT_EQ(f.ctx.ResponseWriter.Status, 201);
  f.finish();
  EXPECT_EQ(f.rec.Code(), 201);
  // Content-Length counts the body's bytes: 7 for "created".
  EXPECT_EQ(f.rec.SentHeader().Get("Content-Length"), "7");

  Fixture g(MakeRequest("GET", "/"));
  EXPECT_FALSE(g.ctx.Output.Body(""));
  // Even an empty body starts the response.
  EXPECT_TRUE(g.ctx.ResponseWriter.Started);
  EXPECT_EQ(g.ctx.ResponseWriter.Status, 0);
}

TEST(Output, BodyCompression) {
  tavro::context::InitGzip(-1, -1, {});
  const std::string longBody(20, 'x');
  // A 20-byte body is compressed and a 19-byte one is not, which puts the size threshold between
  // them.
  const std::string shortBody(19, 'x');
  struct Case {
    std::string label;
    std::string method;
    std::string accept;
    bool enable;
    std::string body;
    std::string wantEncoding;
  };
  // For equal q values, the first listed coding wins, and "*" picks gzip. If identity is listed
  // first, nothing is compressed, and q=0 refuses gzip. POST and HEAD answers are never
  // compressed, and a malformed header falls back to no encoding.
  const std::vector<Case> cases = {
      {"gzip", "GET", "gzip", true, longBody, "gzip"},
      {"deflate first of equals", "GET", "deflate;q=0.5, gzip;q=0.5", true, longBody, "deflate"},
      {"star", "GET", "*", true, longBody, "gzip"},
      {"identity first", "GET", "identity, gzip", true, longBody, ""},
      {"q zero", "GET", "gzip;q=0", true, longBody, ""},
      {"too short", "GET", "gzip", true, shortBody, ""},
      {"switched off", "GET", "gzip", false, longBody, ""},
      {"POST not compressed", "POST", "gzip", true, longBody, ""},
      {"HEAD not compressed", "HEAD", "gzip", true, longBody, ""},
      {"bad header", "GET", "gzip;;q=1, br", true, longBody, ""},
  };
  for (const auto& c : cases) {
    Fixture f(MakeRequest(c.method, "/", {{"Accept-Encoding", c.accept}}));
    f.ctx.Output.EnableGzip = c.enable;
    EXPECT_FALSE(f.ctx.Output.Body(c.body)) << c.label;
    f.finish();
    const auto& h = f.rec.SentHeader();
    EXPECT_EQ(h.Get("Content-Encoding"), c.wantEncoding) << c.label;
    // Uncompressed, Content-Length matches the plain body. Compressed, it matches the bytes
    // actually sent.
    if (c.wantEncoding.empty()) {
      EXPECT_EQ(h.Get("Content-Length"), std::to_string(c.body.size())) << c.label;
      if (c.method != "HEAD") {
        EXPECT_EQ(f.rec.Body, c.body) << c.label;
      }
    } else {
      EXPECT_EQ(h.Get("Content-Length"), std::to_string(f.rec.Body.size())) << c.label;
      EXPECT_NE(f.rec.Body, c.body) << c.label;
      if (c.wantEncoding == "gzip") {
        // Gzip output must round-trip through GunzipBody, while deflate output is only checked to
        // differ from the input.
        EXPECT_EQ(tavro::context::GunzipBody(f.rec.Body, 1000), c.body);
      }
    }
  }
}

TEST(Output, CookiesAreAddedNotReplaced) {
  Fixture f(MakeRequest("GET", "/"));
  f.ctx.Output.Cookie("a", "b");
  f.ctx.SetCookie("c", "d;e\nf", {-1});
  f.ctx.Output.Cookie("n\rm", "v", {0, ""});
  auto values = f.rec.Header().Values("Set-Cookie");
  // Each call adds its own Set-Cookie header. In values, ";" and line feeds become blanks, and a
  // carriage return in a name becomes "-". A max age of -1 writes Max-Age=0, and 0 writes none.
  // The path defaults to "/", and an empty path omits the attribute.
  EXPECT_EQ(values, (std::vector<std::string>{"a=b; Path=/", "c=d e f; Max-Age=0; Path=/", "n-m=v"}));
}

TEST(Output, JSONEscapingIndentAndCoding) {
  nlohmann::json data = {{"z", "<a&b>"}, {"a", {1, 2}}, {"é", "\u2028"}};
  Fixture f(MakeRequest("GET", "/"));
  EXPECT_FALSE(f.ctx.Output.JSON(data, false, false));
  f.finish();
  EXPECT_EQ(f.rec.SentHeader().Get("Content-Type"), "application/json; charset=utf-8");
  // Keys come out sorted, and "é" sorts after ASCII. U+2028 is escaped, while "é" stays raw
  // because coding is off.
  EXPECT_EQ(f.rec.Body, R"({"a":[1,2],"z":"\u003ca\u0026b\u003e","é":"\u2028"})");

  Fixture g(MakeRequest("GET", "/"));
  EXPECT_FALSE(g.ctx.Output.JSON(nlohmann::json{{"k", "é😀"}, {"l", {1}}}, true, true));
  g.finish();
  EXPECT_EQ(g.rec.Body, "{\n  \"k\": \"\\u00e9\\ud83d\\ude00\",\n  \"l\": [\n    1\n  ]\n}");

  nlohmann::ordered_json ordered = {{"b", 1}, {"a", 2}};
  Fixture o(MakeRequest("GET", "/"));
  EXPECT_FALSE(o.ctx.Output.JSON(ordered, false, false));
  o.finish();
  EXPECT_EQ(o.rec.Body, R"({"b":1,"a":2})");
}

TEST(Output, JSONFailureAnswers500) {
  Fixture f(MakeRequest("GET", "/"));
  tavro::Error err = f.ctx.Output.JSON(nlohmann::json{{"x", std::nan("")}}, false, false);
  ASSERT_TRUE(err);
  f.finish();
  EXPECT_EQ(f.rec.Code(), 500);
  // A failed encoding answers 500 with the error text and a newline, sent as plain text.
  EXPECT_EQ(f.rec.Body, err.message() + "\n");
  EXPECT_EQ(f.rec.SentHeader().Get("Content-Type"), "text/plain; charset=utf-8");
}

TEST(Output, JSONP) {
  Fixture f(MakeRequest("GET", "/?callback=cb"));
  EXPECT_FALSE(f.ctx.Output.JSONP(nlohmann::ordered_json{{"a", 1}}, false));
  f.finish();
  EXPECT_EQ(f.rec.SentHeader().Get("Content-Type"), "application/javascript; charset=utf-8");
  // The body is a leading blank, a guard on window.<callback>, the call itself, then ";\r\n".
  EXPECT_EQ(f.rec.Body, " if(window.cb)cb({\"a\":1});\r\n");

  Fixture esc(MakeRequest("GET", "/?callback=a%27%3Cb"));
  EXPECT_FALSE(esc.ctx.Output.JSONP(tavro::tmpl::Value(1), false));
  esc.finish();
  EXPECT_EQ(esc.rec.Body, " if(window.a\\'\\u003Cb)a\\'\\u003Cb(1);\r\n");

  Fixture none(MakeRequest("GET", "/"));
  EXPECT_EQ(none.ctx.Output.JSONP(tavro::tmpl::Value(1), false).message(), "\"callback\" parameter required");
  // A missing callback returns an error before anything is written, so the response has not
  // started.
  EXPECT_FALSE(none.ctx.ResponseWriter.Started);
}

TEST(Output, XML) {
  Fixture f(MakeRequest("GET", "/"));
  EXPECT_FALSE(f.ctx.Output.XML(tavro::tmpl::Value(tavro::tmpl::List{"a<b", 3, true}), false));
  f.finish();
  EXPECT_EQ(f.rec.SentHeader().Get("Content-Type"), "application/xml; charset=utf-8");
  // Each list item becomes an element named after its type, with no root element and nothing
  // between items.
  EXPECT_EQ(f.rec.Body, "<string>a&lt;b</string><int>3</int><bool>true</bool>");

  pugi::xml_document doc;
  auto post = doc.append_child("post");
  post.append_child("title").text().set("hi");
  Fixture g(MakeRequest("GET", "/"));
  EXPECT_FALSE(g.ctx.Output.XMLTree(doc, true));
  g.finish();
  // XMLTree indents by two blanks and adds neither a declaration nor a final newline.
  EXPECT_EQ(g.rec.Body, "<post>\n  <title>hi</title>\n</post>");

  Fixture m(MakeRequest("GET", "/"));
  EXPECT_EQ(m.ctx.Output.XML(tavro::tmpl::Value(tavro::tmpl::Map{{"k", 1}}), false).message(),
            "xml: unsupported type: map[string]interface {}");
  m.finish();
  EXPECT_EQ(m.rec.Code(), 500);
}

TEST(Output, DataValuesAsJSONAndXML) {
  using tavro::tmpl::List;
  using tavro::tmpl::Map;
  using tavro::tmpl::Value;
  Value post = tavro::tmpl::describe_object(Post{7, "<b>", true});
  Value data(Map{{"z", 1}, {"post", post}, {"list", List{1.5, nullptr, "x"}}});
  Fixture f(MakeRequest("GET", "/"));
  EXPECT_FALSE(f.ctx.Output.JSON(data, false, false));
  f.finish();
  // Map keys sorted, record fields in declaration order.
  EXPECT_EQ(f.rec.Body, R"({"list":[1.5,null,"x"],"post":{"Id":7,"Title":"\u003cb\u003e","Draft":true},"z":1})");

  Fixture fn(MakeRequest("GET", "/"));
  Value func = Value::function([](std::span<const Value>) { return Value(); });
  // Function values cannot be encoded, and the error answers 500.
  EXPECT_EQ(fn.ctx.Output.JSON(Value(Map{{"f", func}}), false, false).message(), "json: unsupported type: func");
  fn.finish();
  EXPECT_EQ(fn.rec.Code(), 500);

  Fixture x(MakeRequest("GET", "/"));
  EXPECT_FALSE(x.ctx.Output.XML(Value(List{post, post}), true));
  x.finish();
  // Each record becomes an element named after its struct, with fields in declaration order and
  // escaped text. Indented records are separated by a newline, with none at the end.
  EXPECT_EQ(x.rec.Body,
            "<Post>\n  <Id>7</Id>\n  <Title>&lt;b&gt;</Title>\n  <Draft>true</Draft>\n</Post>\n"
            "<Post>\n  <Id>7</Id>\n  <Title>&lt;b&gt;</Title>\n  <Draft>true</Draft>\n</Post>");
}

TEST(Output, DownloadAndContentType) {
  // The directory name includes the process id, so concurrent runs use separate directories.
  auto dir = std::filesystem::temp_directory_path() / ("tavro_dl_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "report.txt";
  std::ofstream(file) << "payload";

  Fixture f(MakeRequest("GET", "/dl"));
  f.ctx.Output.Download(file.string());
  f.finish();
  const auto& h = f.rec.SentHeader();
  EXPECT_EQ(f.rec.Code(), 200);
  EXPECT_EQ(f.rec.Body, "payload");
  // Without a given name, the attachment name is the last part of the path.
  EXPECT_EQ(h.Get("Content-Disposition"), "attachment; filename=report.txt");
  EXPECT_EQ(h.Get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(h.Get("Content-Description"), "File Transfer");
  EXPECT_EQ(h.Get("Content-Transfer-Encoding"), "binary");
  EXPECT_EQ(h.Get("Expires"), "0");
  EXPECT_EQ(h.Get("Cache-Control"), "must-revalidate");
  EXPECT_EQ(h.Get("Pragma"), "public");

  Fixture named(MakeRequest("GET", "/dl"));
  named.ctx.Output.Download(file.string(), "my report&.txt");
  // A given name is form-encoded, so the blank becomes "+" and "&" becomes "%26". The header is
  // already set before finish.
  EXPECT_EQ(named.rec.Header().Get("Content-Disposition"), "attachment; filename=my+report%26.txt");

  Fixture missing(MakeRequest("GET", "/dl"));
  missing.ctx.Output.Download((dir / "nope").string());
  missing.finish();
  EXPECT_EQ(missing.rec.Code(), 404);
  // A missing file answers 404 without any attachment headers.
  EXPECT_FALSE(missing.rec.SentHeader().Has("Content-Disposition"));
  std::filesystem::remove_all(dir);

  Fixture ct(MakeRequest("GET", "/"));
  ct.ctx.Output.ContentType("css");
  // ContentType takes an extension with or without the dot and adds the UTF-8 charset.
  EXPECT_EQ(ct.rec.Header().Get("Content-Type"), "text/css; charset=utf-8");
  ct.ctx.Output.ContentType(".no-such-ext");
  // An unknown extension leaves the previous type in place.
  EXPECT_EQ(ct.rec.Header().Get("Content-Type"), "text/css; charset=utf-8");
}

TEST(Output, StatusTests) {
  // A standalone output object with no context. SetStatus overwrites its status in each round.
  tavro::context::TavroOutput out;
  struct Case {
    int status;
    bool cachable, empty, ok, successful, redirect, forbidden, notFound, client, server;
  };
  // Cachable holds for 200, 201, 204 and 304, and empty holds for 201, 204 and 304. Ok is only
  // 200, and successful covers 2xx. Redirect holds for 302 but not for 308 in this table. Client
  // errors are 4xx, and server errors are 5xx.
  const std::vector<Case> cases = {
      {200, true, false, true, true, false, false, false, false, false},
      {201, true, true, false, true, false, false, false, false, false},
      {204, true, true, false, true, false, false, false, false, false},
      {304, true, true, false, false, false, false, false, false, false},
      {302, false, false, false, false, true, false, false, false, false},
      {308, false, false, false, false, false, false, false, false, false},
      {403, false, false, false, false, false, true, false, true, false},
      {404, false, false, false, false, false, false, true, true, false},
      {503, false, false, false, false, false, false, false, false, true},
  };
  for (const auto& c : cases) {
    out.SetStatus(c.status);
    EXPECT_EQ(out.IsCachable(), c.cachable) << c.status;
    EXPECT_EQ(out.IsEmpty(), c.empty) << c.status;
    EXPECT_EQ(out.IsOk(), c.ok) << c.status;
    EXPECT_EQ(out.IsSuccessful(), c.successful) << c.status;
    EXPECT_EQ(out.IsRedirect(), c.redirect) << c.status;
    EXPECT_EQ(out.IsForbidden(), c.forbidden) << c.status;
    EXPECT_EQ(out.IsNotFound(), c.notFound) << c.status;
    EXPECT_EQ(out.IsClientError(), c.client) << c.status;
    EXPECT_EQ(out.IsServerError(), c.server) << c.status;
  }
}

}  // namespace
