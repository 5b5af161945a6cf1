// The real server on a loopback port, driven by a raw socket client and curl.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <future>

#include "tests/unit/http/loop_gate.h"
#include <map>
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
using testing::RunCommand;

// Echoes what it saw; a few paths have special behaviour.
void TestHandler(ResponseWriter& w, Request& r) {
  // The default echo is "METHOD URI body=... tls=0|1 remote=host", where host is RemoteAddr up to
  // its first ':'. Tests compare against this exact format.
  std::string path = r.Path();
  // The flush sends the head before the second write, so the answer goes out chunked.
  if (path == "/flush") {
    (void)w.Write("first,");
    w.Flush();
    (void)w.Write("second");
    return;
  }
  // The server is expected to log the exception and close the connection.
  if (path == "/throw") throw std::runtime_error("boom");
  if (path == "/form") {
    // FormFile is called before FormValue. The curl test expects the body's title here, so the
    // form has been read from the body by the time FormValue runs.
    auto f = r.FormFile("up");
    std::string out = "title=" + r.FormValue("title");
    if (f) out += " file=" + f->Header->Filename + " size=" + std::to_string(f->Header->Size);
    (void)w.Write(out);
    return;
  }
  // After Hijack the handler owns the socket. Buffered holds bytes the server had read past the
  // request head, such as "EXTRA" in the hijack test.
  if (path == "/hijack") {
    auto h = w.Hijack();
    if (!h) return;
    (void)h->Conn->Write("RAW " + h->Buffered + "\n");
    h->Conn->Close();
    return;
  }
  w.Header().Set("Content-Type", "text/plain");
  w.Header().Set("X-Method", r.Method);
  (void)w.Write(r.Method + " " + r.RequestURI + " body=" + r.Body + " tls=" + (r.TLS ? "1" : "0") +
                " remote=" + (r.RemoteAddr.empty() ? "none" : r.RemoteAddr.substr(0, r.RemoteAddr.find(':'))));
}

class ServerTest : public ::testing::Test {
 protected:
  void StartServer(ServerOptions opts = {}) {
    if (!opts.Handler) opts.Handler = MakeHandler(TestHandler);
    // Loop threads call this, so appends are guarded by logMu_; Log() returns a copy under the
    // same lock.
    opts.ErrorLog = [this](std::string_view line) {
      std::lock_guard lock(logMu_);
      log_.emplace_back(line);
    };
    server_ = std::make_unique<Server>(std::move(opts));
    // Port 0 lets the kernel pick a free port. The chosen port is returned and kept in port_.
    auto port = server_->Listen(ListenOptions::TCP("127.0.0.1:0", true));
    ASSERT_TRUE(port) << port.error().message();
    port_ = *port;
    server_->Start();
  }
  void TearDown() override {
    // Tests that reset server_ themselves leave nothing here to stop.
    if (server_) server_->Stop();
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(logMu_);
    return log_;
  }
  std::unique_ptr<Server> server_;
  int port_ = 0;
  std::mutex logMu_;
  std::vector<std::string> log_;
};

TEST_F(ServerTest, KeepAliveServesManyRequestsOnOneConnection) {
  StartServer();
  RawClient c(port_);
  for (int i = 0; i < 3; ++i) {
    auto r = c.Roundtrip("GET /k?i=" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "GET /k?i=" + std::to_string(i) + " body= tls=0 remote=127.0.0.1");
    EXPECT_EQ(r->header.Get("Content-Length"), std::to_string(r->body.size()));
    // 29 is the length of an HTTP date. A kept-alive HTTP/1.1 answer carries no Connection header.
    EXPECT_EQ(r->header.Get("Date").size(), 29u);
    EXPECT_FALSE(r->header.Has("Connection"));
  }
}

TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
  StartServer();
  RawClient c(port_);
  std::string batch;
  // All six requests go out in one write. The answers must come back in that order, the POST with
  // its 3-byte body last.
  for (int i = 0; i < 5; ++i) batch += "GET /p" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
  batch += "POST /p5 HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc";
  ASSERT_TRUE(c.Send(batch));
  for (int i = 0; i < 6; ++i) {
    auto r = c.Read();
    ASSERT_TRUE(r) << i;
    // Compares the echo up to " body", for example "GET /p0" or "POST /p5".
    EXPECT_EQ(r->body.substr(0, r->body.find(" body")), (i < 5 ? "GET /p" : "POST /p") + std::to_string(i));
  }
}

TEST_F(ServerTest, ConnectionCloseAndHTTP10) {
  StartServer();
  {
    RawClient c(port_);
    // An explicit close is echoed and the socket is then closed.
    auto r = c.Roundtrip("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.Get("Connection"), "close");
    EXPECT_TRUE(c.PeerClosed());
  }
  {
    RawClient c(port_);
    // HTTP/1.0 without keep-alive is answered in 1.0 and closed.
    auto r = c.Roundtrip("GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->statusLine, "HTTP/1.0 200 OK");
    EXPECT_TRUE(c.PeerClosed());
  }
  {
    RawClient c(port_);
    // HTTP/1.0 with keep-alive gets the header back and stays open for a second request.
    auto r = c.Roundtrip("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.Get("Connection"), "keep-alive");
    EXPECT_TRUE(c.Roundtrip("GET /again HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  }
}

TEST_F(ServerTest, ExpectContinueHeadAndChunkedBodies) {
  StartServer();
  RawClient c(port_);
  // Only the head is sent. The server must send the interim 100 before the client sends the 5-byte
  // body.
  ASSERT_TRUE(c.Send("PUT /e HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
  auto cont = c.Read();
  ASSERT_TRUE(cont);
  EXPECT_EQ(cont->status, 100);
  auto r = c.Roundtrip("hello");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("body=hello"), std::string::npos);

  auto head = c.Roundtrip("HEAD /h HTTP/1.1\r\nHost: x\r\n\r\n", true);
  ASSERT_TRUE(head);
  // The HEAD answer states the length the GET echo would have, although no body follows.
  EXPECT_EQ(head->header.Get("Content-Length"), std::to_string(std::string("HEAD /h body= tls=0 remote=127.0.0.1").size()));
  EXPECT_EQ(head->header.Get("X-Method"), "HEAD");

  // The next answer must start right after the HEAD head: no stray body bytes.
  auto chunked = c.Roundtrip("POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  ASSERT_TRUE(chunked);
  EXPECT_NE(chunked->body.find("body=abcde"), std::string::npos);

  // An Expect value other than 100-continue gets 417.
  auto badExpect = RawClient(port_).Roundtrip("PUT / HTTP/1.1\r\nHost: x\r\nExpect: magic\r\nContent-Length: 1\r\n\r\nx");
  ASSERT_TRUE(badExpect);
  EXPECT_EQ(badExpect->status, 417);
}

TEST_F(ServerTest, FlushStreamsChunksAndHijackTakesTheSocket) {
  StartServer();
  RawClient c(port_);
  auto r = c.Roundtrip("GET /flush HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->chunked);
  EXPECT_EQ(r->body, "first,second");
  // The handler set no type, so it was sniffed from "first,".
  EXPECT_EQ(r->header.Get("Content-Type"), "text/plain; charset=utf-8");

  RawClient h(port_);
  ASSERT_TRUE(h.Send("GET /hijack HTTP/1.1\r\nHost: x\r\n\r\nEXTRA"));
  EXPECT_EQ(h.ReadAll(), "RAW EXTRA\n");
}

TEST_F(ServerTest, BadInputAndLimits) {
  ServerOptions opts;
  // Bodies over 1000 bytes get 413.
  opts.MaxBodyBytes = 1000;
  StartServer(std::move(opts));
  struct Case {
    std::string desc, request;
    int status;
  };
  // Each bad request is answered with its status and Connection: close, and the socket is then
  // shut. The header cases show that the header limit lies between 900 KiB and (1<<20) + 10 bytes.
  const Case cases[] = {
      {"garbage request line", "HELLO\r\n\r\n", 400},
      {"bad version", "GET / HTTP/9\r\n\r\n", 400},
      {"bad header line", "GET / HTTP/1.1\r\nHost: x\r\nNo colon here\r\n\r\n", 400},
      {"missing host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"bad content length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n", 400},
      {"bad chunk", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"huge header", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string((1 << 20) + 10, 'a') + "\r\n\r\n", 431},
      {"body over limit", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b'), 413},
  };
  for (const auto& c : cases) {
    RawClient client(port_);
    auto r = client.Roundtrip(c.request);
    ASSERT_TRUE(r) << c.desc;
    EXPECT_EQ(r->status, c.status) << c.desc;
    EXPECT_EQ(r->header.Get("Connection"), "close") << c.desc;
    EXPECT_TRUE(client.PeerClosed()) << c.desc;
  }
  // A large header block under the limit is fine.
  RawClient ok(port_);
  auto big = ok.Roundtrip("GET /big HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(900 * 1024, 'a') + "\r\n\r\n");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 200);
  // And the server still serves after all that.
  EXPECT_TRUE(RawClient(port_).Roundtrip("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
}

TEST_F(ServerTest, HandlerExceptionClosesTheConnectionAndIsLogged) {
  StartServer();
  RawClient c(port_);
  ASSERT_TRUE(c.Send("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The handler threw before answering, so the client sees only the close. Exactly one log line
  // names the peer and the message.
  EXPECT_TRUE(c.PeerClosed());
  auto log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("http: panic serving 127.0.0.1:"), std::string::npos);
  EXPECT_NE(log[0].find(": boom"), std::string::npos);
}

TEST_F(ServerTest, OneSlowHandlerDoesNotStallOtherConnections) {
  LoopGate gate;
  std::atomic<bool> slowDone{false};
  ServerOptions opts;
  // Two loop threads. The gate makes /slow wait without holding its loop.
  opts.Threads = 2;
  opts.Handler = MakeHandler([&](ResponseWriter& w, Request& r) {
    if (r.Path() == "/slow") {
      gate.Wait();
      slowDone = true;
    }
    (void)w.Write("done " + r.Path());
  });
  StartServer(std::move(opts));
  RawClient slow(port_);
  ASSERT_TRUE(slow.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Gives /slow time to reach its gate before the fast requests start.
  std::this_thread::sleep_for(100ms);
  for (int i = 0; i < 20; ++i) {
    auto r = RawClient(port_).Roundtrip("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "done /fast");
  }
  // Still false: all 20 fast requests were answered while /slow waited.
  EXPECT_FALSE(slowDone);
  gate.Open();
  auto r = slow.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "done /slow");
}

// A request read while MaxHandlers handlers run on its loop waits for one of them to end, in
// arrival order; requests that waited when the server stops are dropped, and Stop returns.
TEST_F(ServerTest, HandlersBeyondTheLimitWaitTheirTurnInArrivalOrder) {
  std::map<std::string, LoopGate> gates;
  // operator[] builds each gate in place. A LoopGate holds a mutex, so it cannot be moved into the
  // map.
  for (const char* p : {"/a", "/b", "/c", "/d"}) gates[p];
  std::mutex mu;
  std::vector<std::string> started;
  auto startedNow = [&] {
    std::lock_guard lock(mu);
    return started;
  };
  ServerOptions opts;
  opts.Threads = 1;
  opts.MaxHandlers = 2;
  // Long enough that the turn limit never frees a turn here; only opening a gate does.
  opts.LongestTurn = 10min;  // the gated handlers keep their turns
  opts.Handler = MakeHandler([&](ResponseWriter& w, Request& r) {
    {
      std::lock_guard lock(mu);
      started.push_back(r.Path());
    }
    if (auto g = gates.find(r.Path()); g != gates.end()) g->second.Wait();
    (void)w.Write("done " + r.Path());
  });
  StartServer(std::move(opts));
  // Polls for up to 200 × 10 ms = 2 s until n handlers have started, then returns what started.
  auto waitFor = [&](size_t n) {
    for (int i = 0; i < 200 && startedNow().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return startedNow();
  };
  std::map<std::string, RawClient> clients;
  for (const char* p : {"/a", "/b", "/c", "/fast"}) {
    clients.emplace(p, RawClient(port_));
    ASSERT_TRUE(clients.at(p).Send(std::string("GET ") + p + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Waits until /a and /b hold both turns, so /c and /fast arrive, in that order, to find none
    // free.
    if (std::string_view(p) == "/b") waitFor(2);
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(startedNow(), (std::vector<std::string>{"/a", "/b"}));

  gates["/a"].Open();
  auto a = clients.at("/a").Read();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "done /a");
  // The turn /a freed goes to /c, which arrived before /fast.
  EXPECT_EQ(waitFor(3), (std::vector<std::string>{"/a", "/b", "/c"}));  // /fast is still behind /c

  gates["/b"].Open();
  auto fast = clients.at("/fast").Read();
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->body, "done /fast");

  // /c still runs and /d takes the second turn; /e waits when the server stops.
  RawClient d(port_), e(port_);
  ASSERT_TRUE(d.Send("GET /d HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(waitFor(5).back(), "/d");
  ASSERT_TRUE(e.Send("GET /e HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::this_thread::sleep_for(100ms);
  // Stop runs on its own thread because it cannot return while the gated /c and /d still run.
  auto stopped = std::async(std::launch::async, [&] { server_->Stop(); });
  EXPECT_TRUE(e.PeerClosed());  // the stop has closed the connections
  gates["/c"].Open();
  gates["/d"].Open();
  ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
  // The five are /a, /b, /c, /fast and /d. /e, which was waiting when Stop ran, never started.
  EXPECT_EQ(startedNow().size(), 5u) << "the request that waited ran after the stop";
  // Cleared so that TearDown does not stop the server a second time.
  server_.reset();
}

// A handler that has begun writing gives its turn back: one blocked on a peer that does not read
// keeps nobody waiting.
TEST_F(ServerTest, AHandlerWritingToAPeerThatDoesNotReadHoldsNoTurn) {
  ServerOptions opts;
  opts.Threads = 1;
  // With one turn, /fast can run only if /stream gives its turn back once it starts writing.
  opts.MaxHandlers = 1;
  opts.LongestTurn = 10min;  // only the write may end the turn
  opts.Handler = MakeHandler([](ResponseWriter& w, Request& r) {
    if (r.Path() == "/stream") {
      std::string piece(1 << 20, 'x');
      for (int i = 0; i < 64; ++i) {
        // Writes 64 × 1 MiB with a flush after each. A failed write ends the handler.
        if (w.Write(piece)) return;
        w.Flush();
      }
    }
    (void)w.Write("done " + r.Path());
  });
  StartServer(std::move(opts));
  RawClient stalled(port_);
  ASSERT_TRUE(stalled.Send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The client never reads, so the socket buffers fill and /stream blocks in Write.
  std::this_thread::sleep_for(300ms);  // its writes have filled the buffers by now
  auto r = RawClient(port_, 5).Roundtrip("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(r) << "the request waited behind a handler blocked on its peer";
  EXPECT_EQ(r->body, "done /fast");
}

// A handler that keeps its turn too long (a hung statement, say) gives it back to the requests
// waiting behind it; its own answer still comes when it is done. The limit counts from the start
// of the turn, not from the wait: a request that comes when the turn has already lasted too long
// takes it over at once.
TEST_F(ServerTest, ATurnThatLastsTooLongIsGivenBackToThoseWaiting) {
  struct Case {
    const char* name;
    std::chrono::milliseconds limit;
    std::chrono::milliseconds comesAfter;  // from the start of the hung handler's turn
    std::chrono::milliseconds waitsBelow;
  };
  // First row: /fast comes 100 ms into a 300 ms turn and waits out about the remaining 200 ms.
  // Second row: it comes at 1.5 s into a 1 s turn that has already overrun. It must take the turn
  // at once, in under 700 ms, which is less than the 1 s a fresh limit would make it wait.
  const Case cases[] = {
      {"comes within the limit", 300ms, 100ms, 5s},
      {"comes after the limit", 1s, 1500ms, 700ms},  // it would wait a whole limit of its own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopGate gate;
    ServerOptions opts;
    opts.Threads = 1;
    opts.MaxHandlers = 1;
    opts.LongestTurn = c.limit;
    opts.Handler = MakeHandler([&](ResponseWriter& w, Request& r) {
      if (r.Path() == "/hang") gate.Wait();
      (void)w.Write("done " + r.Path());
    });
    StartServer(std::move(opts));
    RawClient hung(port_);
    ASSERT_TRUE(hung.Send("GET /hang HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::this_thread::sleep_for(c.comesAfter);
    // Only the /fast round trip is timed.
    auto t0 = std::chrono::steady_clock::now();
    auto r = RawClient(port_, 10).Roundtrip("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
    auto waited = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "done /fast");
    EXPECT_LT(waited, c.waitsBelow) << "the request waited for the hung handler";
    gate.Open();
    auto h = hung.Read();
    ASSERT_TRUE(h);
    EXPECT_EQ(h->body, "done /hang");
    // Reset before the next case, and before gate goes out of scope at the end of the iteration,
    // because the handler captures gate by reference.
    server_.reset();
  }
}

// While every request hangs (a locked table, say), a loop starts a new handler only every
// SlowLongestTurn once OverrunHandlers of them still run; when one of those ends, turns are cut
// at LongestTurn again.
TEST_F(ServerTest, OnlyAFewOverrunHandlersGoOnAtOnce) {
  std::map<std::string, LoopGate> gates;
  for (const char* p : {"/hang1", "/hang2", "/hang3"}) gates[p];
  std::mutex mu;
  std::vector<std::string> started;
  auto startedNow = [&] {
    std::lock_guard lock(mu);
    return started;
  };
  ServerOptions opts;
  opts.Threads = 1;
  opts.MaxHandlers = 1;
  opts.LongestTurn = 100ms;
  opts.OverrunHandlers = 2;
  // The short 100 ms turn lets /hang2 start once /hang1 overruns, and /hang3 once /hang2 does.
  // With two handlers overrunning, /hang3's turn lasts SlowLongestTurn, which /fast cannot
  // outwait.
  opts.SlowLongestTurn = 10min;
  opts.Handler = MakeHandler([&](ResponseWriter& w, Request& r) {
    {
      std::lock_guard lock(mu);
      started.push_back(r.Path());
    }
    if (auto g = gates.find(r.Path()); g != gates.end()) g->second.Wait();
    (void)w.Write("done " + r.Path());
  });
  StartServer(std::move(opts));
  std::map<std::string, RawClient> clients;
  for (const char* p : {"/hang1", "/hang2", "/hang3", "/fast"}) {
    clients.emplace(p, RawClient(port_, 20));
    ASSERT_TRUE(clients.at(p).Send(std::string("GET ") + p + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The sleep keeps the arrival order.
    std::this_thread::sleep_for(20ms);  // in this order
  }
  // This is far past two 100 ms limits but far short of 10 minutes.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(startedNow(), (std::vector<std::string>{"/hang1", "/hang2", "/hang3"}))
      << "two overrun handlers let a third start, and that one keeps its turn";

  // Once /hang1 ends, only one handler is overrunning. The 100 ms limit applies again, and /hang3,
  // already past it, loses its turn to /fast.
  gates["/hang1"].Open();
  auto fast = clients.at("/fast").Read();
  ASSERT_TRUE(fast) << "the end of an overrun handler did not bring the short limit back";
  EXPECT_EQ(fast->body, "done /fast");
  for (const char* p : {"/hang2", "/hang3"}) gates[p].Open();
  for (const char* p : {"/hang1", "/hang2", "/hang3"}) {
    auto r = clients.at(p).Read();
    ASSERT_TRUE(r) << p;
    EXPECT_EQ(r->body, std::string("done ") + p);
  }
}

// Counts entries in /proc/self/task, one per thread of this process, skipping "." and "..".
size_t ThreadCount() {
  size_t n = 0;
  DIR* d = ::opendir("/proc/self/task");
  while (auto* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n;
}

TEST_F(ServerTest, ThousandsOfIdleKeepAliveConnectionsDoNotExhaustThreads) {
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  // The soft descriptor limit is raised to the hard one.
  rl.rlim_cur = rl.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &rl);
  // The client and server ends of each connection live in this process, hence the division by 2;
  // 100 descriptors are kept spare. With a 4096 limit this gives (4096 − 100) / 2 = 1998
  // connections; above 6100 it stays at 3000.
  const size_t kConns = std::min<size_t>(3000, (rl.rlim_cur - 100) / 2);
  ServerOptions opts;
  opts.Threads = 4;
  StartServer(std::move(opts));
  // Taken after Start, so the pool's four threads are already counted.
  size_t threadsBefore = ThreadCount();
  std::vector<RawClient> idle;
  idle.reserve(kConns);
  for (size_t i = 0; i < kConns; ++i) {
    idle.emplace_back(port_);
    ASSERT_TRUE(idle.back().ok()) << i;
    // One request each, so every connection stays open as kept-alive and idle.
    ASSERT_TRUE(idle.back().Roundtrip("GET /idle HTTP/1.1\r\nHost: x\r\n\r\n")) << i;
  }
  // An unchanged count shows that idle connections hold no thread.
  EXPECT_EQ(ThreadCount(), threadsBefore);
  auto r = RawClient(port_).Roundtrip("GET /fresh HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The idle ones are still usable.
  EXPECT_TRUE(idle.front().Roundtrip("GET /again HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_TRUE(idle.back().Roundtrip("GET /again HTTP/1.1\r\nHost: x\r\n\r\n"));
}

TEST_F(ServerTest, ReadTimeoutDropsStalledAndIdlePeers) {
  ServerOptions opts;
  opts.ReadTimeout = 1s;
  StartServer(std::move(opts));
  auto start = std::chrono::steady_clock::now();
  RawClient stalled(port_);
  // The head is never finished, so only the 1 s read time-out can end the connection. The 900 ms
  // lower bound leaves slack for the timer.
  ASSERT_TRUE(stalled.Send("GET /half HTTP/1.1\r\nHost: x\r\n"));  // never finishes the head
  EXPECT_TRUE(stalled.PeerClosed());
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 5s);

  RawClient idle(port_);
  ASSERT_TRUE(idle.Roundtrip("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_TRUE(idle.PeerClosed());
}

// Each request moves the connection's deadline on: a peer that asks again within the time-out
// keeps its connection for as long as it likes, and loses it a time-out after its last answer.
TEST_F(ServerTest, EveryRequestMovesTheDeadlineOn) {
  ServerOptions opts;
  opts.ReadTimeout = 1s;
  StartServer(std::move(opts));
  RawClient busy(port_);
  auto start = std::chrono::steady_clock::now();
  // About 9 requests, one every 300 ms, each well inside the 1 s time-out.
  while (std::chrono::steady_clock::now() - start < 2500ms) {
    ASSERT_TRUE(busy.Roundtrip("GET / HTTP/1.1\r\nHost: x\r\n\r\n")) << "closed while in use";
    std::this_thread::sleep_for(300ms);
  }
  // Taken after the last 300 ms sleep, so about 700 ms of the last deadline remain; hence the 500
  // ms lower bound.
  auto last = std::chrono::steady_clock::now();
  EXPECT_TRUE(busy.PeerClosed());
  auto idleFor = std::chrono::steady_clock::now() - last;
  EXPECT_GE(idleFor, 500ms);  // the last request's deadline, not the first one's
  EXPECT_LT(idleFor, 5s);
}

TEST_F(ServerTest, WriteTimeoutCutsAWriterBlockedOnAPeerThatDoesNotRead) {
  std::promise<bool> failed;
  ServerOptions opts;
  opts.WriteTimeout = 1s;
  opts.Handler = MakeHandler([&](ResponseWriter& w, Request&) {
    std::string chunk(1 << 20, 'x');
    // Up to 512 × 1 MiB. The client never reads, so a Write must fail once the 1 s write time-out
    // passes.
    for (int i = 0; i < 512; ++i) {
      if (w.Write(chunk)) {
        failed.set_value(true);
        return;
      }
    }
    failed.set_value(false);
  });
  StartServer(std::move(opts));
  RawClient c(port_);
  ASSERT_TRUE(c.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto f = failed.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(f.get());
}

TEST_F(ServerTest, MultipartUploadWithCurl) {
  StartServer();
  auto file = std::filesystem::temp_directory_path() / "tavro-upload.bin";
  // A 300000-byte random file for curl to upload as a form file.
  RunCommand("head -c 300000 /dev/urandom > " + file.string());
  auto r = RunCommand("curl -s -F title=hello -F up=@" + file.string() + " http://127.0.0.1:" +
                      std::to_string(port_) + "/form");
  std::filesystem::remove(file);
  EXPECT_EQ(r.exitCode, 0);
  // The file name arrives without its directory.
  EXPECT_EQ(r.output, "title=hello file=tavro-upload.bin size=300000");
}

// Large answers go out in bounded turns, partly from another thread than the pool's: every
// kind of body must still arrive byte for byte, in order, on TCP and Unix sockets, also when
// the peer lets the server's buffers fill up first, and the connection then carries on.
TEST(ServerLargeAnswersTest, ArriveWholeInOrderAndTheConnectionCarriesOn) {
  // The process id in the folder name keeps concurrent runs apart.
  auto dir = std::filesystem::temp_directory_path() / ("tavro-large-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string fileBytes((1 << 20) + 12345, 0);
  // 1 MiB + 12345 bytes in a pattern that does not repeat at buffer sizes, so a misplaced or
  // repeated block shows.
  for (size_t i = 0; i < fileBytes.size(); ++i) fileBytes[i] = char('A' + (i * 7 + i / 4096) % 26);
  std::ofstream(dir / "big.txt", std::ios::binary) << fileBytes;
  auto mem = std::make_shared<const std::string>([] {
    std::string m((2 << 20) + 7, 0);
    for (size_t i = 0; i < m.size(); ++i) m[i] = char('0' + (i * 13 + i / 1000) % 10);
    return m;
  }());
  // Written piece by piece without a length: a chunked answer of many queued pieces.
  std::vector<std::string> pieces;
  std::string streamed;
  for (int i = 0; i < 40; ++i) {
    // 40 pieces of 7001 to 7040 bytes, each a different letter, written without a length.
    pieces.push_back(std::string(size_t(7001 + i), char('a' + i % 26)));
    streamed += pieces.back();
  }

  ServerOptions opts;
  opts.Handler = MakeHandler([&](ResponseWriter& w, Request& r) {
    std::string path = r.Path();
    if (path == "/file") return ServeFile(w, r, (dir / "big.txt").string());
    // ServeContent is given a zero modification time and the shared in-memory body.
    if (path == "/mem") return ServeContent(w, r, "mem.txt", Clock::time_point{}, mem);
    if (path == "/streamed") {
      for (const auto& p : pieces) (void)w.Write(p);
      return;
    }
    (void)w.Write("small");
  });
  Server server(opts);
  auto port = server.Listen(ListenOptions::TCP("127.0.0.1:0", true));
  ASSERT_TRUE(port) << port.error().message();
  auto sock = (dir / "s.sock").string();
  ASSERT_TRUE(server.Listen(ListenOptions::Unix(sock)));
  server.Start();

  for (bool unix : {false, true}) {
    SCOPED_TRACE(unix ? "unix" : "tcp");
    RawClient c = unix ? RawClient(sock) : RawClient(*port);
    // All four requests go out at once; the last asks for two ranges of the file.
    ASSERT_TRUE(c.Send("GET /file HTTP/1.1\r\nHost: x\r\n\r\n"
                       "GET /mem HTTP/1.1\r\nHost: x\r\n\r\n"
                       "GET /streamed HTTP/1.1\r\nHost: x\r\n\r\n"
                       "GET /file HTTP/1.1\r\nHost: x\r\nRange: bytes=10-70009,900000-\r\n\r\n"));
    // Nothing is read yet, so the server's send buffers fill and its writes must wait.
    std::this_thread::sleep_for(200ms);  // the server's send buffer fills before anything is read

    auto file = c.Read();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_TRUE(file->body == fileBytes) << "file body of " << file->body.size() << " bytes differs";

    auto fromMemory = c.Read();
    ASSERT_TRUE(fromMemory);
    EXPECT_TRUE(fromMemory->body == *mem) << "memory body of " << fromMemory->body.size() << " bytes differs";

    auto chunked = c.Read();
    ASSERT_TRUE(chunked);
    EXPECT_TRUE(chunked->chunked);
    EXPECT_TRUE(chunked->body == streamed) << "streamed body of " << chunked->body.size() << " bytes differs";

    auto ranges = c.Read();
    ASSERT_TRUE(ranges);
    EXPECT_EQ(ranges->status, 206);
    // bytes=10-70009 is inclusive, so 70000 bytes from offset 10. The second range runs from
    // 900000 to the end.
    std::string first = fileBytes.substr(10, 70000), second = fileBytes.substr(900000);
    size_t at = ranges->body.find(first);
    EXPECT_NE(at, std::string::npos) << "first range missing";
    // The second range is searched for only after the end of the first, so order is checked too.
    EXPECT_NE(ranges->body.find(second, at == std::string::npos ? 0 : at + first.size()), std::string::npos)
        << "second range missing or out of order";

    // The connection still serves after the large answers.
    auto after = c.Roundtrip("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, "small");
  }
  server.Stop();
  std::filesystem::remove_all(dir);
}

TEST(ServerListenTest, UnixSocketsPortConflictsAndAddresses) {
  ServerOptions opts;
  opts.Handler = MakeHandler([](ResponseWriter& w, Request& r) { (void)w.Write("unix " + r.RemoteAddr); });
  Server s(opts);
  auto path = (std::filesystem::temp_directory_path() / "tavro-http-test.sock").string();
  { std::ofstream stale(path); }  // a stale file is replaced
  ASSERT_TRUE(s.Listen(ListenOptions::Unix(path)));
  auto port = s.Listen(ListenOptions::TCP(":0"));
  ASSERT_TRUE(port) << port.error().message();
  s.Start();
  auto r = RawClient(path).Roundtrip("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(r);
  // "@" is what the handler sees as RemoteAddr for a Unix socket peer.
  EXPECT_EQ(r->body, "unix @");
  EXPECT_TRUE(RawClient(*port).Roundtrip("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));

  Server other(opts);
  // The port the first server holds, so bind fails with the expected message.
  auto clash = other.Listen(ListenOptions::TCP("127.0.0.1:" + std::to_string(*port), true));
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message(),
            "listen tcp4 127.0.0.1:" + std::to_string(*port) + ": bind: address already in use");
  // Without a port, Listen fails before binding.
  auto noPort = other.Listen(ListenOptions::TCP("localhost"));
  ASSERT_FALSE(noPort);
  EXPECT_EQ(noPort.error().message(), "listen tcp localhost: address localhost: missing port in address");
  // A missing certificate file fails at Listen with the open error.
  auto badCert = other.Listen(ListenOptions::TLS("127.0.0.1:0", "/nonexistent/cert.pem", "/nonexistent/key.pem"));
  ASSERT_FALSE(badCert);
  EXPECT_EQ(badCert.error().message(), "open /nonexistent/cert.pem: no such file or directory");
  s.Stop();
  // The socket file is not removed by Stop here, so the test deletes it.
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace tavro::http
