/*
 * Runs the application. NewApp makes the process-wide App with an empty registry. Run either hands
 * the registry to a FastCGI responder, or starts an HTTP and/or an HTTPS listener on its own
 * thread with the registry wrapped in the middlewares. Run then blocks on a one-slot end signal
 * guarded by mu_, which Stop or a failing listener sets, then stops every server it started and
 * joins the threads. The bound ports are kept in atomics, so other threads can read them while Run
 * waits.
 */
#include "tavro/app.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tavro/base/sprintf.h"
#include "tavro/config.h"
#include "tavro/http/fcgi.h"
#include "tavro/logs/escape.h"
#include "tavro/logs/log.h"
#include "tavro/toolbox/memory.h"

namespace tavro {

namespace {

// The HTTP server's own error lines name what a client sent (its address, a failure's text):
// written with their control characters escaped.
void httpErrorLog(std::string_view line) {
  logs::GetLogger("HTTP").Output(logs::EscapeControls(line), std::source_location::current());
}

}  // namespace

// Created during static initialization through NewApp, so it already holds a registry when code
// registers controllers on it.
std::shared_ptr<App> ZelApp = NewApp();

std::shared_ptr<App> NewApp() {
  auto app = std::make_shared<App>();
  app->Handlers = std::make_shared<ControllerRegister>();
  return app;
}

std::shared_ptr<http::Handler> applyMiddlewares(std::shared_ptr<http::Handler> h, const std::vector<MiddleWare>& mws) {
  // Wraps from the last middleware inward: with [a, b], h becomes a(b(h)), so a sees each request
  // first.
  for (auto it = mws.rbegin(); it != mws.rend(); ++it) {
    if (*it) h = (*it)(std::move(h));
  }
  return h;
}

void App::signalEnd() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock and notified after it, so waitEnd's predicate check cannot miss the
    // change.
    ended_ = true;
  }
  cv_.notify_all();
}

void App::waitEnd() {
  std::unique_lock lock(mu_);
  // The predicate also covers an end signalled before the wait began, and spurious wakeups.
  cv_.wait(lock, [&] { return ended_; });
}

void App::Stop() {
  {
    std::lock_guard lock(mu_);
    // Called under mu_ because the server lives on runFcgi's stack; runFcgi clears the pointer
    // under the same lock before that server is destroyed.
    if (fcgi_) fcgi_->Stop();
  }
  signalEnd();
}

void App::runFcgi(const std::string& addr) {
  http::FcgiOptions opts;
  opts.Handler = Handlers;
  opts.ErrorLog = httpErrorLog;
  opts.MaxBodyBytes = Server.MaxBodyBytes;
  http::FcgiServer server(opts);
  {
    std::lock_guard lock(mu_);
    fcgi_ = &server;
  }
  // Declared after server, so it is destroyed first. It clears fcgi_ on every return path, and
  // Stop never reaches a destroyed server.
  struct Forget {
    App* app;
    ~Forget() {
      std::lock_guard lock(app->mu_);
      app->fcgi_ = nullptr;
    }
  } forget{this};
  const Listen& l = BConfig.Listen;
  if (l.EnableStdIo) {
    auto fd = http::FcgiStandardInput();
    Error err = fd ? server.Serve(*fd) : fd.error();
    if (!err) {
      logs::Info("Use FCGI via standard I/O");
    } else {
      logs::Critical("Cannot use FCGI via standard I/O", err);
    }
    return;
  }
  // A port of 0 means addr is HTTPAddr alone, used as a Unix socket address; otherwise it is
  // host:port for TCP.
  auto fd = l.HTTPPort == 0 ? http::FcgiListenUnix(addr) : http::FcgiListenTCP(addr);
  if (!fd) {
    logs::Critical("Listen: ", fd.error());
    return;
  }
  if (l.HTTPPort != 0) httpPort_ = http::FcgiLocalPort(*fd);
  if (Error err = server.Serve(*fd)) logs::Critical("fcgi.Serve: ", err);
  ::close(*fd);
}

void App::Run(const std::vector<MiddleWare>& mws) {
  const Listen& l = BConfig.Listen;
  std::string addr = l.HTTPPort == 0 ? l.HTTPAddr : Sprintf("%s:%d", l.HTTPAddr, l.HTTPPort);
  {
    std::lock_guard lock(mu_);
    // Reset, so a later Run after a finished one waits again instead of returning at once.
    ended_ = false;
  }
  httpPort_ = 0;
  httpsPort_ = 0;

  if (l.EnableFcgi) {
    runFcgi(addr);
    return;
  }

  // The loops are a thread per core and a handful of helpers: a megabyte of cached free memory
  // between them is plenty, where the allocator's default lets each thread keep several.
  toolbox::LimitThreadCaches(uint64_t(1) << 20);
  http::ServerOptions opts = Server;
  opts.Handler = applyMiddlewares(Handlers, mws);
  opts.ReadTimeout = std::chrono::seconds(l.ServerTimeOut);
  opts.WriteTimeout = std::chrono::seconds(l.ServerTimeOut);
  opts.ErrorLog = httpErrorLog;
  // Bodies beyond the kept-body limit wait on disk rather than in memory.
  opts.MaxMemory = BConfig.MaxMemory > 0 ? uint64_t(BConfig.MaxMemory) : 0;

  if (l.Graceful) logs::Warn("graceful restart is not available; serving without it");

  std::vector<std::unique_ptr<http::Server>> servers;
  std::vector<std::thread> tasks;
  std::mutex serversMu;
  bool stopping = false;
  // Binds and starts one listener's server, unless Run is already ending; the bound port, or
  // 0 when it did not start, or the listen error.
  auto start = [&](const http::ListenOptions& lo) -> std::pair<http::Server*, Result<int>> {
    // stopping is set under this same lock before the servers are stopped. A listener that starts
    // late therefore cannot add a server that would never be stopped, and gets {nullptr, 0}
    // instead.
    std::lock_guard lock(serversMu);
    if (stopping) return {nullptr, 0};
    // Stored before Listen, so a server whose Listen failed is still in servers and gets Stop at
    // the end.
    servers.push_back(std::make_unique<http::Server>(opts));
    http::Server* s = servers.back().get();
    Result<int> port = s->Listen(lo);
    if (port) s->Start();
    return {s, std::move(port)};
  };
  auto fail = [this] {
    // Used by a failed listener: after a short pause, it makes Run end, which stops the other
    // listener too.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    signalEnd();
  };

  if (l.EnableHTTPS || l.EnableMutualHTTPS) {
    tasks.emplace_back([&, this] {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      std::string httpsAddr = l.HTTPSAddr;
      // With no HTTPS port, the HTTPS address alone is used, unless HTTP is also enabled. In that
      // case HTTPS is not started and Run keeps serving HTTP.
      if (l.HTTPSPort != 0) {
        httpsAddr = Sprintf("%s:%d", l.HTTPSAddr, l.HTTPSPort);
      } else if (l.EnableHTTP) {
        logs::Info("Start https server error, confict with http.Please reset https port");
        return;
      }
      logs::Info("https server Running on https://%s", httpsAddr);
      std::string caFile;
      if (l.EnableMutualHTTPS) {
        std::ifstream ca(l.TrustCaFile);
        if (l.TrustCaFile.empty() || !ca) {
          logs::Info("MutualHTTPS should provide TrustCaFile");
          return;
        }
        caFile = l.TrustCaFile;
      }
      // An empty address means the standard HTTPS port of every interface.
      http::ListenOptions lo = http::ListenOptions::TLS(httpsAddr.empty() ? ":443" : httpsAddr, l.HTTPSCertFile,
                                                        l.HTTPSKeyFile, caFile);
      auto [s, port] = start(lo);
      // Null means Run is already ending, so there is nothing to serve or stop.
      if (!s) return;
      if (!port) {
        logs::Critical("ListenAndServeTLS: ", port.error());
        fail();
        return;
      }
      httpsPort_ = *port;
      // Blocks this thread until Run stops this server.
      s->Wait();
    });
  }
  if (l.EnableHTTP) {
    tasks.emplace_back([&, this] {
      logs::Info("http server Running on http://%s", addr);
      auto [s, port] = start(http::ListenOptions::TCP(addr, l.ListenTCP4));
      if (!s) return;
      if (!port) {
        logs::Critical("ListenAndServe: ", port.error());
        fail();
        return;
      }
      httpPort_ = *port;
      s->Wait();
    });
  }

  // Only Stop or fail signals the end. With neither listener enabled, Run waits here until Stop.
  waitEnd();
  {
    std::lock_guard lock(serversMu);
    stopping = true;
    // Every server is stopped before any join, so each thread's Wait returns and the joins finish.
    for (auto& s : servers) s->Stop();
  }
  for (auto& t : tasks) t.join();
}

}  // namespace tavro
