#pragma once
// The application object: the controller registry and the HTTP server settings, and App::Run,
// which starts the listeners and waits until one of them fails.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "tavro/http/fcgi.h"
#include "tavro/http/handler.h"
#include "tavro/http/server.h"
#include "tavro/router.h"

namespace tavro {

// Wraps a request handler into another; the first middleware given to Run is the outermost.
using MiddleWare = std::function<std::shared_ptr<http::Handler>(std::shared_ptr<http::Handler>)>;

class App {
 public:
  // The controller registry, request handler of every listener.
  std::shared_ptr<ControllerRegister> Handlers;
  // Server settings for the listeners; Run fills the handler, time-outs, error log and MaxMemory
  // (from BConfig.MaxMemory), and keeps the rest (thread pool size, other limits) as set here.
  // FastCGI mode takes its body limit from MaxBodyBytes.
  http::ServerOptions Server;

  // Serves as the settings say (FastCGI, or HTTP and/or HTTPS listeners) with the registry
  // wrapped in the middlewares (null entries skipped). Returns when a listener fails (after
  // logging why) or Stop is called; in FastCGI mode when serving ends.
  void Run(const std::vector<MiddleWare>& mws = {});
  // Ends a running Run from another thread.
  void Stop();
  // The TCP port the HTTP listener bound (useful with port 0); 0 until it listens.
  int BoundHTTPPort() const { return httpPort_.load(); }
  int BoundHTTPSPort() const { return httpsPort_.load(); }

 private:
  void runFcgi(const std::string& addr);
  // The one-slot end-of-running signal.
  void signalEnd();
  void waitEnd();

  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;
  http::FcgiServer* fcgi_ = nullptr;  // the FastCGI responder while it serves; guarded by mu_
  std::atomic<int> httpPort_{0};
  std::atomic<int> httpsPort_{0};
};

// A new application object: an empty registry and default server settings.
std::shared_ptr<App> NewApp();

// The application object of the process.
extern std::shared_ptr<App> ZelApp;

// The handler the listeners get: the registry wrapped so that mws[0] is the outermost.
std::shared_ptr<http::Handler> applyMiddlewares(std::shared_ptr<http::Handler> h, const std::vector<MiddleWare>& mws);

}  // namespace tavro
