#pragma once
// The operator's monitor server: a second HTTP listener on AdminAddr:AdminPort with pages for
// request statistics, profiling, health checks, tasks and the settings, routes and filters, and
// "/metrics" for scrapers.
// It has no login, so without an explicit AdminAddr it listens on the loopback interface only,
// and it answers only to its own names and never to requests a browser marks as cross-site.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "tavro/http/handler.h"
#include "tavro/http/server.h"
#include "tavro/toolbox/profile.h"

namespace tavro {

class ControllerRegister;

using AdminPage = std::function<void(http::ResponseWriter&, http::Request&)>;

class adminApp : public http::Handler {
 public:
  // Installs the pages.
  adminApp();
  ~adminApp() override;

  // Starts the monitor on its own threads and logs "Admin server Running on <address>" with the
  // port really bound. A listen failure, or no port at all (AdminPort 0 with an empty AdminAddr),
  // is logged at Critical level and leaves the monitor down.
  void Run();
  // Stops serving (the pages stay installed).
  void Stop();
  // The bound port while serving, else 0.
  int Port() const;

  // Adds or replaces a page; "/" also answers every path no other page has.
  void Route(std::string path, AdminPage page);
  // Answers one request of the monitor's listener.
  void ServeHTTP(http::ResponseWriter& w, http::Request& r) override;

  // The registry whose routes and filters "/listconf" lists (ZelApp's when unset).
  void SetRegistry(std::shared_ptr<const ControllerRegister> registry);
  std::shared_ptr<const ControllerRegister> Registry() const;
  // Where the profile files go and how long a CPU profile records.
  void SetProfileOptions(toolbox::ProfileOptions options);
  toolbox::ProfileOptions ProfileOptions() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, AdminPage, std::less<>> routers_;
  std::shared_ptr<const ControllerRegister> registry_;
  toolbox::ProfileOptions profile_;
  mutable std::mutex serverMu_;
  std::unique_ptr<http::Server> server_;
  int port_ = 0;
};

// The monitor of the process.
extern adminApp zelAdminApp;

// The listen address of the monitor for the settings: AdminAddr (127.0.0.1 when empty),
// with ":" and AdminPort appended when AdminPort is not 0.
std::string adminAddress(std::string_view adminAddr, int64_t adminPort);

}  // namespace tavro
