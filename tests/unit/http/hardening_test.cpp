// The server against peers that misbehave: clients that never read, bodies too large for memory
// or that stop arriving, ambiguous framing, handlers writing bad header names, silent TLS peers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "tests/unit/http/loop_gate.h"
#include <mutex>
#include <thread>
#include <vector>

#include "tavro/http/file_server.h"
#include "tavro/http/server.h"
#include "test_client.h"

namespace tavro::http {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;

class HardeningTest : public ::testing::Test {
 protected:
  void Start(ServerOptions opts) {
    opts.ErrorLog = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      log_ += std::string(line) + "\n";
    };
    server_ = std::make_unique<Server>(std::move(opts));
    auto port = server_->Listen(ListenOptions::TCP("127.0.0.1:0", true));
    ASSERT_TRUE(port) << port.error().message();
    port_ = *port;
    server_->Start();
  }
  void TearDown() override {
    if (server_) server_->Stop();
  }
  std::string Log() {
    std::lock_guard lock(mu_);
    return log_;
  }
  std::unique_ptr<Server> server_;
  int port_ = 0;
  std::mutex mu_;
  std::string log_;
};

std::string Post(std::string_view path, std::string_view body, std::string_view type = "application/octet-stream") {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: x\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// Clients that ask for a large file and never read must not keep the server's few threads busy:
// a small request on another connection is still answered, and a slow client still gets every
// byte once it reads.
TEST_F(HardeningTest, ClientsThatDoNotReadHoldNoThread) {
  auto big = std::make_shared<const std::string>([] {
    std::string s(8 << 20, 0);
    for (size_t i = 0; i < s.size(); ++i) s[i] = char('a' + i % 23);
    return s;
  }());
  ServerOptions opts;
  opts.Threads = 2;
  opts.Handler = MakeHandler([big](ResponseWriter& w, Request& r) {
    if (r.Path() == "/big") return ServeContent(w, r, "big.txt", Clock::time_point{}, big);
    (void)w.Write("small");
  });
  Start(std::move(opts));

  std::vector<RawClient> stalled;
  for (int i = 0; i < 12; ++i) {
    stalled.emplace_back(port_, 30);
    ASSERT_TRUE(stalled.back().Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  RawClient small(port_, 20);
  auto r = small.Roundtrip("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(r) << "a small request waited behind clients that do not read";
  EXPECT_EQ(r->body, "small");

  auto whole = stalled.front().Read();
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_TRUE(whole->body == *big) << "body of " << whole->body.size() << " bytes differs";
}

// A handler that flushes to a peer that does not read gets an error within the stall limit even
// though no write time-out is set.
TEST_F(HardeningTest, FlushToAPeerThatDoesNotReadFailsWithoutWriteTimeout) {
  std::promise<bool> failed;
  ServerOptions opts;
  opts.WriteStallTimeout = 1s;
  opts.Handler = MakeHandler([&](ResponseWriter& w, Request&) {
    std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 512; ++i) {
      if (w.Write(chunk)) return failed.set_value(true);
    }
    failed.set_value(false);
  });
  Start(std::move(opts));
  RawClient c(port_);
  ASSERT_TRUE(c.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto f = failed.get_future();
  ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(f.get());
}

// Reports where the body was kept, its size and whether it reads back intact.
void BodyReport(ResponseWriter& w, Request& r) {
  auto body = r.ReadBody(UINT64_MAX);
  std::string expect(r.BodySize(), 0);
  for (size_t i = 0; i < expect.size(); ++i) expect[i] = char('0' + i % 10);
  (void)w.Write(std::string(r.BodyFile ? "file" : "memory") + " " + std::to_string(r.BodySize()) + " " +
                (body && *body == expect ? "intact" : "damaged") + " " + r.FormValue("k"));
}

std::string Digits(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = char('0' + i % 10);
  return s;
}

TEST_F(HardeningTest, BodiesBeyondMaxMemoryGoToATemporaryFile) {
  ServerOptions opts;
  opts.MaxMemory = 1000;
  opts.Handler = MakeHandler(BodyReport);
  Start(std::move(opts));
  struct Case {
    std::string request, answer;
  };
  std::string chunked = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t off = 0; off < 30000; off += 3000) chunked += "bb8\r\n" + Digits(30000).substr(off, 3000) + "\r\n";
  chunked += "0\r\n\r\n";
  const Case cases[] = {
      {Post("/", Digits(999)), "memory 999 intact "},
      {Post("/", Digits(100000)), "file 100000 intact "},
      // written to the file in several turns, the first of which carries what memory held
      {Post("/", Digits(1500000)), "file 1500000 intact "},
      {chunked, "file 30000 intact "},
  };
  RawClient c(port_);
  for (const auto& tc : cases) {
    auto r = c.Roundtrip(tc.request);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, tc.answer);
  }
  // A URL-encoded form kept on file still parses.
  std::string form = "k=v&pad=" + std::string(2000, 'p');
  auto r = c.Roundtrip(Post("/", form, "application/x-www-form-urlencoded"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.substr(0, 5), "file ");
  EXPECT_EQ(r->body.substr(r->body.size() - 2), " v");
}

// Bodies held in memory by requests still being handled count against one shared allowance.
TEST_F(HardeningTest, InMemoryBodiesShareOneAllowance) {
  LoopGate released;
  std::promise<void> holding;
  ServerOptions opts;
  opts.MaxMemory = 2000;
  opts.MaxBodyMemory = 2500;
  opts.Handler = MakeHandler([&](ResponseWriter& w, Request& r) {
    if (r.Path() == "/hold") {
      holding.set_value();
      released.Wait();
    }
    BodyReport(w, r);
  });
  Start(std::move(opts));
  RawClient first(port_), second(port_);
  ASSERT_TRUE(first.Send(Post("/hold", Digits(1500))));
  ASSERT_EQ(holding.get_future().wait_for(20s), std::future_status::ready);
  auto r = second.Roundtrip(Post("/", Digits(1500)));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "file 1500 intact ");
  released.Open();
  r = first.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "memory 1500 intact ");
  // Once both are done the allowance is whole again.
  r = second.Roundtrip(Post("/", Digits(1500)));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "memory 1500 intact ");
}

TEST_F(HardeningTest, ABodyThatStopsArrivingIsDroppedWithoutReadTimeout) {
  ServerOptions opts;
  opts.BodyStallTimeout = 1s;
  opts.Handler = MakeHandler(BodyReport);
  Start(std::move(opts));
  RawClient c(port_, 30);
  ASSERT_TRUE(c.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n0123456789"));
  EXPECT_TRUE(c.PeerClosed());
  // A slow body that keeps arriving is not cut.
  RawClient slow(port_, 30);
  ASSERT_TRUE(slow.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\n\r\n0123456789"));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(slow.Send("0123456789"));
  auto r = slow.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "memory 20 intact ");
}

// Without a read time-out the headers still have a deadline: peers that send half a request,
// or nothing at all, are dropped when it passes, and a crowd of them keeps nobody else waiting.
TEST_F(HardeningTest, HeadersHaveADeadlineWithoutReadTimeout) {
  ServerOptions opts;
  opts.Threads = 2;
  opts.HeaderTimeout = 2s;
  opts.Handler = MakeHandler([](ResponseWriter& w, Request&) { (void)w.Write("ok"); });
  Start(std::move(opts));
  std::vector<RawClient> stalled;
  for (int i = 0; i < 200; ++i) {
    stalled.emplace_back(port_, 20);
    ASSERT_TRUE(stalled.back().Send(i % 2 ? "GET / HTTP/1.1\r\nHost: x\r\nX-Half: " : "G"));
  }
  RawClient idle(port_, 20);  // connected, never sends
  RawClient normal(port_, 20);
  auto r = normal.Roundtrip("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ok");
  // A request that finishes within the deadline is served even though it came slowly.
  RawClient slow(port_, 20);
  ASSERT_TRUE(slow.Send("GET / HTTP/1.1\r\n"));
  std::this_thread::sleep_for(1s);
  r = slow.Roundtrip("Host: x\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ok");

  EXPECT_TRUE(idle.PeerClosed());
  for (auto& c : stalled) EXPECT_TRUE(c.PeerClosed());
  // The keep-alive connections wait no longer than the headers of a new request may take.
  EXPECT_TRUE(normal.PeerClosed());
}

// Framing two parties could read differently is refused and the connection closed, so nothing
// after it can pass for a second request.
TEST_F(HardeningTest, AmbiguousFramingIsRefused) {
  ServerOptions opts;
  opts.Handler = MakeHandler(BodyReport);
  Start(std::move(opts));
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string cases[] = {
      "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" + smuggled,
      "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n" + smuggled,
      "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n" + smuggled,
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled,
      "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
  };
  for (const auto& request : cases) {
    RawClient c(port_);
    auto r = c.Roundtrip(request);
    ASSERT_TRUE(r) << request;
    EXPECT_EQ(r->status, 400) << request;
    EXPECT_EQ(r->header.Get("Connection"), "close") << request;
    EXPECT_TRUE(c.PeerClosed()) << request;
  }
  RawClient ok(port_);
  auto r = ok.Roundtrip("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n01\r\n0\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(HardeningTest, HeaderNamesThatAreNotTokensNeverReachTheWire) {
  ServerOptions opts;
  opts.Handler = MakeHandler([](ResponseWriter& w, Request&) {
    w.Header().Set("X-Good", "1");
    w.Header().Set("X-Bad\r\nX-Injected", "1");
    w.Header().Set("Bad Name", "1");
    w.Header().Set("Bad:Name", "1");
    (void)w.Write("ok");
  });
  Start(std::move(opts));
  RawClient c(port_);
  ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  std::string raw = c.ReadAll();
  EXPECT_NE(raw.find("X-Good: 1\r\n"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("X-Injected"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("Bad Name"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("Bad:Name"), std::string::npos) << raw;
  EXPECT_NE(Log().find("invalid header field name"), std::string::npos);
}

}  // namespace
}  // namespace tavro::http
