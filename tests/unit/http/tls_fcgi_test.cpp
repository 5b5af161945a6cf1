// HTTPS and mutual TLS with certificates made by the openssl command at test time, and the
// FastCGI responder driven by cgi-fcgi.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tavro/http/fcgi.h"
#include "tavro/http/server.h"
#include "test_client.h"

namespace tavro::http {
namespace {

using testing::RunCommand;
namespace fs = std::filesystem;

void Echo(ResponseWriter& w, Request& r) {
  (void)r.ParseForm();
  w.Header().Set("X-Seen-Host", r.Host);
  // A header name of the client's choosing, as a careless handler might set it.
  if (auto name = r.Header.Get("X-Name"); !name.empty()) w.Header().Set(std::string(name), "chosen");
  if (r.Path() == "/big") {
    (void)w.Write(std::string(size_t(16) << 20, 'b'));  // far more than a socket buffers
    return;
  }
  (void)w.Write(r.Method + " " + r.Path() + " a=" + r.FormValue("a") + " body=" + r.Body + " tls=" +
                (r.TLS ? "1" : "0"));
}

// A CA, a server certificate for localhost/127.0.0.1, a client certificate from that CA and a
// self-signed client certificate from nobody.
class TLSTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("tavro-tls-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "ext.cnf") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    std::string d = dir_.string();
    std::string script =
        "cd " + d + " && "
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=TestCA -keyout ca.key -out ca.pem && "
        "openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout server.key -out server.csr && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf -out server.pem && "
        "openssl req -newkey rsa:2048 -nodes -subj /CN=client -keyout client.key -out client.csr && "
        "openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out client.pem && "
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=stranger -keyout stranger.key -out stranger.pem";
    auto r = RunCommand("(" + script + ") >/dev/null 2>&1; echo $?");
    ASSERT_EQ(r.output, "0\n");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static std::string F(const char* name) { return (dir_ / name).string(); }

  int Start(const std::string& clientCA, ServerOptions opts = {}) {
    opts.Handler = MakeHandler(Echo);
    opts.ErrorLog = [this](std::string_view l) { errors_ += std::string(l) + "\n"; };
    server_ = std::make_unique<Server>(opts);
    auto port = server_->Listen(ListenOptions::TLS("127.0.0.1:0", F("server.pem"), F("server.key"), clientCA));
    EXPECT_TRUE(port) << port.error().message();
    server_->Start();
    return port ? *port : 0;
  }
  void TearDown() override {
    if (server_) server_->Stop();
  }
  std::string Curl(int port, const std::string& extra) {
    return "curl -s --max-time 10 --cacert " + F("ca.pem") + " " + extra + " https://localhost:" +
           std::to_string(port) + "/t?a=1";
  }

  static fs::path dir_;
  std::unique_ptr<Server> server_;
  std::string errors_;
};
fs::path TLSTest::dir_;

TEST_F(TLSTest, ServesHTTPSWithKeepAlive) {
  int port = Start("");
  auto r = RunCommand(Curl(port, "-d b=2"));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "POST /t a=1 body=b=2 tls=1");
  // Two URLs on one curl run reuse the connection.
  auto two = RunCommand(Curl(port, "-v -o /dev/null -o /dev/null https://localhost:" + std::to_string(port) + "/2") +
                        " 2>&1 | grep -c 'Re-using existing connection'");
  EXPECT_EQ(two.output, "1\n");
  // Plain HTTP on the TLS port is not served.
  auto plain = RunCommand("curl -s --max-time 5 http://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_NE(plain.exitCode, 0);
}

TEST_F(TLSTest, MutualTLSAcceptsOnlyClientsSignedByTheCA) {
  int port = Start(F("ca.pem"));
  auto good = RunCommand(Curl(port, "--cert " + F("client.pem") + " --key " + F("client.key")));
  EXPECT_EQ(good.exitCode, 0);
  EXPECT_EQ(good.output, "GET /t a=1 body= tls=1");

  auto none = RunCommand(Curl(port, ""));
  EXPECT_NE(none.exitCode, 0);
  EXPECT_EQ(none.output, "");

  auto stranger = RunCommand(Curl(port, "--cert " + F("stranger.pem") + " --key " + F("stranger.key")));
  EXPECT_NE(stranger.exitCode, 0);
  EXPECT_EQ(stranger.output, "");
  EXPECT_NE(errors_.find("http: TLS handshake error from 127.0.0.1:"), std::string::npos);
}

TEST_F(TLSTest, UnusableCertificateFilesFailTheListener) {
  ServerOptions opts;
  opts.Handler = MakeHandler(Echo);
  Server s(opts);
  auto swapped = s.Listen(ListenOptions::TLS("127.0.0.1:0", F("server.key"), F("server.pem")));
  EXPECT_FALSE(swapped);
  auto badCA = s.Listen(ListenOptions::TLS("127.0.0.1:0", F("server.pem"), F("server.key"), F("ext.cnf")));
  EXPECT_FALSE(badCA);
}

// Without a read time-out, a peer that never completes the handshake is still dropped; and a
// client cannot make the server redo the handshake.
TEST_F(TLSTest, HandshakeHasADeadlineAndRenegotiationIsRefused) {
  ServerOptions opts;
  opts.HandshakeTimeout = std::chrono::seconds(1);
  int port = Start("", opts);
  testing::RawClient silent(port, 30);
  ASSERT_TRUE(silent.ok());
  EXPECT_TRUE(silent.PeerClosed());

  // s_client renegotiates on a line "R"; then the request must not get through.
  auto r = RunCommand("(sleep 1; echo R; sleep 1; printf 'GET / HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n'; sleep 2) | "
                      "timeout 20 openssl s_client -tls1_2 -connect 127.0.0.1:" + std::to_string(port) +
                      " -CAfile " + F("ca.pem") + " 2>&1");
  EXPECT_NE(r.output.find("RENEGOTIATING"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("HTTP/1.1 200"), std::string::npos) << r.output;
}

class FcgiTest : public ::testing::Test {
 protected:
  void Serve(int fd, FcgiOptions opts = {}) {
    opts.Handler = MakeHandler(Echo);
    if (opts.MaxConnections == 0) opts.MaxConnections = 2;
    server_ = std::make_unique<FcgiServer>(opts);
    thread_ = std::thread([this, fd] { serveResult_ = server_->Serve(fd); });
  }
  void TearDown() override {
    if (server_) server_->Stop();
    if (thread_.joinable()) thread_.join();
    EXPECT_FALSE(serveResult_) << serveResult_.message();
  }
  static std::string Request(const std::string& conn, const std::string& env, const std::string& body = "") {
    std::string cmd = "env -i " + env + " cgi-fcgi -bind -connect " + conn;
    if (!body.empty()) cmd = "printf '%s' '" + body + "' | " + cmd;
    return RunCommand(cmd + " 2>&1").output;
  }
  std::unique_ptr<FcgiServer> server_;
  std::thread thread_;
  Error serveResult_;
};

TEST_F(FcgiTest, UnixSocketReplacesAStaleFile) {
  std::string path = (fs::temp_directory_path() / ("tavro-fcgi-" + std::to_string(::getpid()) + ".sock")).string();
  std::ofstream(path) << "stale";
  auto fd = FcgiListenUnix(path);
  ASSERT_TRUE(fd) << fd.error().message();
  Serve(*fd);
  std::string out = Request(path, "REQUEST_METHOD=GET REQUEST_URI='/u?a=7' SERVER_PROTOCOL=HTTP/1.1 HTTP_HOST=blog.test");
  EXPECT_EQ(out,
            "Status: 200 OK\r\nX-Seen-Host: blog.test\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 22\r\n\r\nGET /u a=7 body= tls=0");
  fs::remove(path);
}

TEST_F(FcgiTest, TCPWithABody) {
  auto fd = FcgiListenTCP("127.0.0.1:0");
  ASSERT_TRUE(fd) << fd.error().message();
  int port = FcgiLocalPort(*fd);
  ASSERT_GT(port, 0);
  Serve(*fd);
  std::string out = Request("127.0.0.1:" + std::to_string(port),
                            "REQUEST_METHOD=POST SCRIPT_NAME=/p QUERY_STRING=a=1 CONTENT_LENGTH=3 "
                            "CONTENT_TYPE=application/x-www-form-urlencoded HTTPS=on",
                            "a=9");
  EXPECT_NE(out.find("Status: 200 OK\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\r\n\r\nPOST /p a=9 body=a=9 tls=1"), std::string::npos) << out;
}

TEST_F(FcgiTest, BodiesOverTheLimitAreRefused) {
  auto fd = FcgiListenTCP("127.0.0.1:0");
  ASSERT_TRUE(fd) << fd.error().message();
  int port = FcgiLocalPort(*fd);
  FcgiOptions opts;
  opts.MaxBodyBytes = 10;
  Serve(*fd, opts);
  std::string env = "REQUEST_METHOD=POST SCRIPT_NAME=/p CONTENT_TYPE=text/plain CONTENT_LENGTH=";
  std::string conn = "127.0.0.1:" + std::to_string(port);
  std::string out = Request(conn, env + "20", "01234567890123456789");
  EXPECT_NE(out.find("Status: 413 Request Entity Too Large\r\n"), std::string::npos) << out;
  out = Request(conn, env + "10", "0123456789");
  EXPECT_NE(out.find("body=0123456789"), std::string::npos) << out;
}

// Header names that are not tokens are dropped from the answer, as on the HTTP listener.
TEST_F(FcgiTest, HeaderNamesThatAreNotTokensNeverReachTheWebServer) {
  auto fd = FcgiListenTCP("127.0.0.1:0");
  ASSERT_TRUE(fd) << fd.error().message();
  int port = FcgiLocalPort(*fd);
  Serve(*fd);
  std::string conn = "127.0.0.1:" + std::to_string(port);
  std::string out = Request(conn, "REQUEST_METHOD=GET REQUEST_URI=/ HTTP_X_NAME=\"$(printf 'X-A\\r\\nInjected')\"");
  EXPECT_NE(out.find("Status: 200 OK\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Injected"), std::string::npos) << out;
  EXPECT_EQ(out.find("chosen"), std::string::npos) << out;
  out = Request(conn, "REQUEST_METHOD=GET REQUEST_URI=/ HTTP_X_NAME=X-Fine");
  EXPECT_NE(out.find("\r\nX-Fine: chosen\r\n"), std::string::npos) << out;
}

// Peers that connect and stall before their request's parameters are complete are dropped after
// the read time-out, so they cannot hold every place when the connections are limited.
TEST_F(FcgiTest, PeersStallingBeforeTheirParametersAreDropped) {
  std::string path = (fs::temp_directory_path() / ("tavro-fcgi-stall-" + std::to_string(::getpid()) + ".sock")).string();
  auto fd = FcgiListenUnix(path);
  ASSERT_TRUE(fd) << fd.error().message();
  FcgiOptions opts;
  opts.ReadTimeout = std::chrono::seconds(1);
  Serve(*fd, opts);  // two connections at once
  // One peer sends nothing, one half a begin-request record, one a begin record and no
  // parameters: more stalled peers than connections served at once.
  const std::string begin("\x01\x01\x00\x01\x00\x08\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00", 16);
  std::vector<testing::RawClient> stalled;
  for (const std::string& sent : {std::string(), begin.substr(0, 5), begin}) {
    stalled.emplace_back(path, 20);
    ASSERT_TRUE(stalled.back().ok());
    if (!sent.empty()) {
      ASSERT_TRUE(stalled.back().Send(sent));
    }
  }
  std::string out = RunCommand("env -i REQUEST_METHOD=GET REQUEST_URI=/after timeout 30 cgi-fcgi -bind -connect '" +
                                path + "' 2>&1")
                        .output;
  EXPECT_NE(out.find("Status: 200 OK\r\n"), std::string::npos) << out;
  for (auto& c : stalled) EXPECT_TRUE(c.PeerClosed());
  fs::remove(path);
}

// A FastCGI record: version 1, the type, request id 1, the content and no padding.
std::string Record(unsigned char type, const std::string& content) {
  std::string r = {'\x01', static_cast<char>(type), '\x00', '\x01', static_cast<char>(content.size() >> 8),
                   static_cast<char>(content.size() & 0xFF), '\x00', '\x00'};
  return r + content;
}

// Peers that ask for a large answer and never read it are dropped after the write time-out, so
// they cannot hold every place either.
TEST_F(FcgiTest, PeersThatDoNotReadTheirAnswerAreDropped) {
  std::string path = (fs::temp_directory_path() / ("tavro-fcgi-noread-" + std::to_string(::getpid()) + ".sock")).string();
  auto fd = FcgiListenUnix(path);
  ASSERT_TRUE(fd) << fd.error().message();
  FcgiOptions opts;
  opts.WriteTimeout = std::chrono::seconds(1);
  Serve(*fd, opts);  // two connections at once
  auto pair = [](const std::string& n, const std::string& v) {
    return std::string(1, static_cast<char>(n.size())) + std::string(1, static_cast<char>(v.size())) + n + v;
  };
  const std::string request = Record(1, std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8)) +
                              Record(4, pair("REQUEST_METHOD", "GET") + pair("REQUEST_URI", "/big")) +
                              Record(4, "") + Record(5, "");
  std::vector<testing::RawClient> deaf;
  for (int i = 0; i < 3; ++i) {  // more than the places
    deaf.emplace_back(path, 30);
    ASSERT_TRUE(deaf.back().ok());
    ASSERT_TRUE(deaf.back().Send(request));
  }
  std::string out = RunCommand("env -i REQUEST_METHOD=GET REQUEST_URI=/after timeout 30 cgi-fcgi -bind -connect '" +
                                path + "' 2>&1")
                        .output;
  EXPECT_NE(out.find("Status: 200 OK\r\n"), std::string::npos) << out.substr(0, 200);
  EXPECT_NE(out.find("GET /after"), std::string::npos) << out.substr(0, 200);
  for (auto& c : deaf) EXPECT_TRUE(c.PeerClosed());
  fs::remove(path);
}

// Connections wait on the event loops, not on threads: without a limit, many peers that hold
// their connection open without a request (a web server's idle kept connections, or an
// attacker's) do not delay the next request, though the read time-out is far away.
TEST_F(FcgiTest, ManyIdleConnectionsDelayNobody) {
  std::string path = (fs::temp_directory_path() / ("tavro-fcgi-idle-" + std::to_string(::getpid()) + ".sock")).string();
  auto fd = FcgiListenUnix(path);
  ASSERT_TRUE(fd) << fd.error().message();
  FcgiOptions opts;
  opts.MaxConnections = 100000;
  Serve(*fd, opts);
  const std::string begin("\x01\x01\x00\x01\x00\x08\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00", 16);
  std::vector<testing::RawClient> idle;
  for (int i = 0; i < 64; ++i) {
    idle.emplace_back(path, 30);
    ASSERT_TRUE(idle.back().ok());
    if (i % 2) {
      ASSERT_TRUE(idle.back().Send(begin));  // half of them begin a request and stall
    }
  }
  std::string out = RunCommand("env -i REQUEST_METHOD=GET REQUEST_URI=/after timeout 10 cgi-fcgi -bind -connect '" +
                                path + "' 2>&1")
                        .output;
  EXPECT_NE(out.find("Status: 200 OK\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("GET /after"), std::string::npos) << out;
  fs::remove(path);
}

// FCGI_WEB_SERVER_ADDRS still limits which peers may connect.
TEST_F(FcgiTest, OnlyTheWebServersNamedInTheEnvironmentAreServed) {
  for (const char* allowed : {"10.9.9.9", "10.9.9.9, 127.0.0.1"}) {
    ::setenv("FCGI_WEB_SERVER_ADDRS", allowed, 1);
    auto fd = FcgiListenTCP("127.0.0.1:0");
    ASSERT_TRUE(fd) << fd.error().message();
    int port = FcgiLocalPort(*fd);
    Serve(*fd);
    std::string out = Request("127.0.0.1:" + std::to_string(port), "REQUEST_METHOD=GET REQUEST_URI=/");
    bool served = out.find("Status: 200 OK") != std::string::npos;
    EXPECT_EQ(served, std::string(allowed).find("127.0.0.1") != std::string::npos) << allowed << ": " << out;
    server_->Stop();
    thread_.join();
    ::close(*fd);
  }
  ::unsetenv("FCGI_WEB_SERVER_ADDRS");
}

// The FastCGI library must not take SIGTERM and SIGINT away: the process still stops on them.
TEST(FcgiSignalTest, ServingProcessStopsOnSIGTERMAndSIGINT) {
  for (int sig : {SIGTERM, SIGINT}) {
    std::string path = (fs::temp_directory_path() / ("tavro-fcgi-sig-" + std::to_string(::getpid()) + ".sock")).string();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto fd = FcgiListenUnix(path);
      if (!fd) ::_exit(3);
      FcgiOptions opts;
      opts.Handler = MakeHandler(Echo);
      opts.MaxConnections = 2;
      FcgiServer server(opts);
      (void)server.Serve(*fd);
      ::_exit(0);  // Serve returning on its own is a failure too: it should have been killed
    }
    // Wait until it listens, then signal it.
    for (int i = 0; i < 200 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(pid, sig);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 400 && done == 0; ++i) {
      done = ::waitpid(pid, &status, WNOHANG);
      if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (done == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "process ignored signal " << sig;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig << " status " << status;
    }
    fs::remove(path);
  }
}

TEST(FcgiStdioTest, RefusesWhenStandardInputIsNoListeningSocket) {
  EXPECT_EQ(FcgiStandardInput().error().message(), "fcgi: standard input is not a listening socket");
}

}  // namespace
}  // namespace tavro::http
