// The context's own operations: redirects, aborts, signed cookies, the XSRF check, method
// results, and the pool.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tavro/context/context.h"
#include "tavro/context/pool.h"
#include "tavro/context/securecookie.h"
#include "tests/support/request_fixture.h"

namespace context_test {  // named: its program compiles several files as one unit

using tavro::context::Context;
using tavro::context::Panic;
using tavro::testing::MakeRequest;

// Tests the request context's own operations with a recorder standing in for a connection:
// relative redirects, Abort, signed cookies, the XSRF token and its check, rendering of handler
// results, and the context pool. Fixture owns a request, a recorder and a context, and its
// constructor calls Reset to bind the context to the other two; finish completes the recorder,
// which the tests do before reading the sent status and body. Failures inside the context arrive
// as a thrown Panic carrying a message.
struct Fixture {
  tavro::http::Request req;
  tavro::http::ResponseRecorder rec;
  Context ctx;
  explicit Fixture(tavro::http::Request r) : req(std::move(r)) { ctx.Reset(rec, req); }
  void finish() { rec.Finish(); }
};

// The "name=value" part of a Set-Cookie text.
std::string cookiePair(std::string_view setCookie) { return std::string(setCookie.substr(0, setCookie.find(';'))); }

TEST(Context, RedirectResolvesRelativeTargets) {
  Fixture f(MakeRequest("GET", "/a/b/c"));
  // The target is resolved against the request path: "../d" from /a/b/c climbs from /a/b/ to /a/,
  // giving /a/d with the query kept.
  f.ctx.Redirect(302, "../d?x=1");
  f.finish();
  EXPECT_EQ(f.rec.Code(), 302);
  EXPECT_EQ(f.rec.SentHeader().Get("Location"), "/a/d?x=1");
  EXPECT_EQ(f.rec.SentHeader().Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(f.rec.Body.find("Found"), std::string::npos);
  EXPECT_TRUE(f.ctx.ResponseWriter.Started);
  EXPECT_EQ(f.ctx.ResponseWriter.Status, 302);
}

TEST(Context, AbortSetsStatusAndRaisesTheBody) {
  Fixture f(MakeRequest("GET", "/"));
  try {
    // Abort throws a Panic carrying the body text and a captured stack, so control never returns
    // to the handler.
    f.ctx.Abort(401, "401");
    FAIL() << "Abort returned";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "401");
    EXPECT_GT(p.Stack().size(), 0u);
  }
  // The status is only recorded in Output; nothing has been sent.
  EXPECT_EQ(f.ctx.Output.Status, 401);
  EXPECT_FALSE(f.ctx.ResponseWriter.Started);
}

TEST(Context, SecureCookieRoundTripAndTampering) {
  Fixture set(MakeRequest("GET", "/"));
  // The value holds '|', the same character that separates the parts of the encoded cookie, and
  // must still come back whole.
  set.ctx.SetSecureCookie("s3cret", "user", "ann|x", {3600});
  std::string pair = cookiePair(set.rec.Header().Get("Set-Cookie"));
  std::string value = pair.substr(pair.find('=') + 1);

  Fixture get(MakeRequest("GET", "/", {{"Cookie", pair}}));
  EXPECT_EQ(get.ctx.GetSecureCookie("s3cret", "user"), "ann|x");
  // A different secret or an absent cookie yields no value rather than an error.
  EXPECT_EQ(get.ctx.GetSecureCookie("other", "user"), std::nullopt);
  EXPECT_EQ(get.ctx.GetSecureCookie("s3cret", "missing"), std::nullopt);

  std::string forged = value;
  char& last = forged.back();
  // Changing only the last character must make the cookie fail its check.
  last = last == '0' ? '1' : '0';
  Fixture tampered(MakeRequest("GET", "/", {{"Cookie", "user=" + forged}}));
  EXPECT_EQ(tampered.ctx.GetSecureCookie("s3cret", "user"), std::nullopt);

  // Dropping everything from the last '|' leaves too few parts, which is rejected.
  Fixture twoParts(MakeRequest("GET", "/", {{"Cookie", "user=" + value.substr(0, value.rfind('|'))}}));
  EXPECT_EQ(twoParts.ctx.GetSecureCookie("s3cret", "user"), std::nullopt);
}

TEST(Context, XSRFTokenFromCookieOrNew) {
  Fixture fresh(MakeRequest("GET", "/"));
  std::string token = fresh.ctx.XSRFToken("key", 3600);
  // A new token is 32 alphanumeric characters and is sent once as a cookie with the given
  // lifetime.
  EXPECT_EQ(token.size(), 32u);
  for (char c : token) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << token;
  EXPECT_EQ(fresh.ctx.XSRFToken("key", 3600), token);  // fixed for the request
  auto setCookies = fresh.rec.Header().Values("Set-Cookie");
  ASSERT_EQ(setCookies.size(), 1u);
  EXPECT_NE(setCookies[0].find("; Max-Age=3600; Path=/"), std::string::npos);

  Fixture again(MakeRequest("GET", "/", {{"Cookie", cookiePair(setCookies[0])}}));
  // A cookie that passes its check is reused instead of drawing a new token, and no cookie is sent
  // again.
  EXPECT_EQ(again.ctx.XSRFToken("key", 3600), token);
  EXPECT_FALSE(again.rec.Header().Has("Set-Cookie"));

  // Another secret does not accept the cookie and draws a new token.
  Fixture otherKey(MakeRequest("GET", "/", {{"Cookie", cookiePair(setCookies[0])}}));
  EXPECT_NE(otherKey.ctx.XSRFToken("other", 0), token);
}

TEST(Context, CheckXSRFCookie) {
  const std::string cookie = "_xsrf=" + tavro::context::EncodeSecureCookie("key", "tok");
  struct Case {
    std::string label;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string wantFailure;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"form value", "/?_xsrf=tok", {}, ""},
      {"X-Xsrftoken", "/", {{"X-Xsrftoken", "tok"}}, ""},
      {"X-Csrftoken", "/", {{"X-Csrftoken", "tok"}}, ""},
      {"form value first", "/?_xsrf=bad", {{"X-Xsrftoken", "tok"}}, "XSRF cookie does not match POST argument"},
      {"missing", "/", {}, "'_xsrf' argument missing from POST"},
      {"mismatch", "/", {{"X-Csrftoken", "tok2"}}, "XSRF cookie does not match POST argument"},
  };
  // The form value is looked at before the headers, so a wrong _xsrf fails even beside a correct
  // header.
  for (auto c : cases) {
    c.headers.push_back({"Cookie", cookie});
    Fixture f(MakeRequest("POST", c.target, c.headers));
    // CheckXSRFCookie compares against the token XSRFToken holds, so the token is loaded from the
    // cookie first.
    ASSERT_EQ(f.ctx.XSRFToken("key", 0), "tok");
    if (c.wantFailure.empty()) {
      EXPECT_TRUE(f.ctx.CheckXSRFCookie()) << c.label;
      continue;
    }
    try {
      f.ctx.CheckXSRFCookie();
      ADD_FAILURE() << c.label << ": accepted";
    } catch (const Panic& p) {
      EXPECT_EQ(p.what(), c.wantFailure) << c.label;
      // A failed check also sets status 403 before throwing.
      EXPECT_EQ(f.ctx.Output.Status, 403) << c.label;
    }
  }
}

TEST(Context, RenderMethodResult) {
  struct Hello : tavro::context::Renderer {
    void Render(Context& ctx) override { ctx.WriteString("rendered"); }
  };
  Fixture r(MakeRequest("GET", "/"));
  r.ctx.RenderMethodResult(std::make_shared<Hello>());
  r.finish();
  EXPECT_EQ(r.rec.Body, "rendered");

  Fixture e(MakeRequest("GET", "/"));
  e.ctx.RenderMethodResult(tavro::Error("boom"));
  e.finish();
  EXPECT_EQ(e.rec.Code(), 500);
  // An error becomes status 500 with its message and a newline.
  EXPECT_EQ(e.rec.Body, "boom\n");

  Fixture v(MakeRequest("GET", "/"));
  v.ctx.RenderMethodResult(tavro::tmpl::Value(tavro::tmpl::Map{{"a", "<"}}));
  v.finish();
  // Other values are written as JSON with '<' escaped.
  EXPECT_EQ(v.rec.Body, R"({"a":"\u003c"})");

  for (const tavro::context::MethodResult& empty :
       {tavro::context::MethodResult{}, tavro::context::MethodResult{tavro::Error()},
        tavro::context::MethodResult{tavro::context::DataValue()}}) {
    Fixture n(MakeRequest("GET", "/"));
    n.ctx.RenderMethodResult(empty);
    // An empty result, an empty error and an empty data value write nothing.
    EXPECT_FALSE(n.ctx.ResponseWriter.Started);
  }
}

TEST(ContextPool, ReusesResetContexts) {
  tavro::context::ContextPool pool;
  auto req = MakeRequest("GET", "/?_xsrf=x", {{"X-Xsrftoken", "x"}});
  tavro::http::ResponseRecorder rec;
  Context* first = nullptr;
  {
    tavro::context::PooledContext ctx(pool);
    first = ctx.get();
    ctx->Reset(rec, req);
    ctx->Input.SetParam(":id", "1");
    ctx->Input.SetData("k", 1);
    ctx->Input.RequestBody = "body";
    ctx->Output.SetStatus(404);
    (void)ctx->XSRFToken("key", 0);
  }
  // Leaving the scope returns the context to the pool.
  EXPECT_EQ(pool.Idle(), 1u);
  tavro::context::PooledContext ctx(pool);
  EXPECT_EQ(ctx.get(), first);
  // A context taken from the pool has no request until Reset.
  EXPECT_EQ(ctx->Request, nullptr);
  tavro::http::ResponseRecorder rec2;
  // Reset must clear every per-request field, checked one by one below.
  ctx->Reset(rec2, req);
  EXPECT_EQ(ctx->Input.ParamsLen(), 0u);
  EXPECT_FALSE(ctx->Input.HasData());
  EXPECT_EQ(ctx->Input.RequestBody, "");
  EXPECT_EQ(ctx->Output.Status, 0);
  // The previous request's token is gone: the header no longer matches an empty token.
  EXPECT_THROW(ctx->CheckXSRFCookie(), Panic);
}

// Eight threads each take and return a context 500 times; a context handed to two threads at once
// would show another thread's parameter after the yield.
TEST(ContextPool, ConcurrentUseNeverSharesAContext) {
  tavro::context::ContextPool pool;
  std::atomic<int> clashes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&pool, &clashes, t] {
      auto req = MakeRequest("GET", "/");
      tavro::http::ResponseRecorder rec;
      for (int i = 0; i < 500; ++i) {
        tavro::context::PooledContext ctx(pool);
        ctx->Reset(rec, req);
        std::string mine = std::to_string(t * 1000 + i);
        ctx->Input.SetParam(":who", mine);
        std::this_thread::yield();
        if (ctx->Input.Param(":who") != mine) clashes++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(clashes.load(), 0);
  // At most eight contexts are in use together, so at most eight can be idle.
  EXPECT_LE(pool.Idle(), 8u);
}

}  // namespace
