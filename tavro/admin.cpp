#include "tavro/admin.h"

#include <unistd.h>

#include <filesystem>

#include "tavro/admin_internal.h"
#include "tavro/app.h"
#include "tavro/base/sprintf.h"
#include "tavro/config.h"
#include "tavro/logs/log.h"
#include "tavro/toolbox/memory.h"

namespace tavro {

adminApp zelAdminApp;

std::string adminAddress(std::string_view adminAddr, int64_t adminPort) {
  // No login protects the monitor, so it stays on loopback unless the operator names an address.
  std::string host = adminAddr.empty() ? std::string("127.0.0.1") : std::string(adminAddr);
  return adminPort == 0 ? host : Sprintf("%s:%d", host, adminPort);
}

namespace {

// A listen address with its port part replaced by the bound one.
std::string withPort(std::string_view addr, int port) {
  const size_t colon = addr.rfind(':');
  const size_t bracket = addr.rfind(']');
  std::string_view host = addr;
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = addr.substr(0, colon);
  }
  return Sprintf("%s:%d", host, port);
}

}  // namespace

adminApp::adminApp() {
  routers_.emplace("/", admin::Index);
  routers_.emplace("/qps", admin::QPS);
  routers_.emplace("/prof", admin::Prof);
  routers_.emplace("/healthcheck", admin::Healthcheck);
  routers_.emplace("/task", admin::Task);
  routers_.emplace("/listconf", admin::ListConf);
  routers_.emplace("/metrics", admin::Metrics);
}

adminApp::~adminApp() { Stop(); }

void adminApp::Route(std::string path, AdminPage page) {
  std::unique_lock lock(mu_);
  routers_.insert_or_assign(std::move(path), std::move(page));
}

void adminApp::SetRegistry(std::shared_ptr<const ControllerRegister> registry) {
  std::unique_lock lock(mu_);
  registry_ = std::move(registry);
}

std::shared_ptr<const ControllerRegister> adminApp::Registry() const {
  std::shared_lock lock(mu_);
  if (registry_) return registry_;
  return ZelApp ? ZelApp->Handlers : nullptr;
}

void adminApp::SetProfileOptions(toolbox::ProfileOptions options) {
  std::unique_lock lock(mu_);
  profile_ = std::move(options);
}

toolbox::ProfileOptions adminApp::ProfileOptions() const {
  std::shared_lock lock(mu_);
  return profile_;
}

void adminApp::Run() {
  const Listen& l = BConfig.Listen;
  toolbox::StartAllocationCounting();
  if (l.AdminAddr.empty() && l.AdminPort == 0) {
    // The address would be empty, which names no port; the blog serves on without the monitor.
    logs::Critical("Admin ListenAndServe: ",
                   "no address to listen on: AdminPort is 0 and AdminAddr is empty (set AdminPort, or AdminAddr "
                   "to host:port)",
                   ::getpid());
    return;
  }
  const std::string addr = adminAddress(l.AdminAddr, l.AdminPort);
  if (!l.AdminAddr.empty()) {
    logs::Warn("the monitor server has no login: anyone who can reach %s can read its pages and run its commands",
               addr);
  }
  if (l.Graceful) logs::Warn("graceful restart is not available; the monitor serves without it");
  std::error_code ec;
  if (!std::filesystem::is_directory(admin::AssetsDir(), ec)) {
    logs::Warn("monitor pages come without style sheets and scripts: %s is missing (run scripts/deps)",
               admin::AssetsDir());
  }

  std::lock_guard lock(serverMu_);
  if (server_) return;
  http::ServerOptions opts;
  // The monitor outlives its server (Stop and the destructor end serving first).
  opts.Handler = std::shared_ptr<http::Handler>(std::shared_ptr<void>(), this);
  // The process's loops serve the monitor too: none of its handlers holds a loop for long.
  opts.Threads = 0;
  opts.ErrorLog = [](std::string_view line) { logs::GetLogger("HTTP").Output(line, std::source_location::current()); };
  auto server = std::make_unique<http::Server>(opts);
  Result<int> port = server->Listen(http::ListenOptions::TCP(addr));
  if (!port) {
    logs::Critical("Admin ListenAndServe: ", port.error(), ::getpid());
    return;
  }
  // Written once listening, with the port really bound (the settings may ask for any free one).
  logs::Info("Admin server Running on %s", withPort(addr, *port));
  server->Start();
  port_ = *port;
  server_ = std::move(server);
}

void adminApp::Stop() {
  std::unique_ptr<http::Server> server;
  {
    std::lock_guard lock(serverMu_);
    server.swap(server_);
    port_ = 0;
  }
  if (server) server->Stop();
}

int adminApp::Port() const {
  std::lock_guard lock(serverMu_);
  return port_;
}

void adminApp::ServeHTTP(http::ResponseWriter& w, http::Request& r) {
  // Before anything runs: a page may start a profile or a task.
  if (!admin::Admitted(w, r)) return;
  const std::string path = r.Path();
  AdminPage page;
  {
    std::shared_lock lock(mu_);
    auto it = routers_.find(path);
    if (it == routers_.end()) it = routers_.find("/");
    if (it != routers_.end()) page = it->second;
  }
  try {
    if (path.starts_with("/assets/") && admin::ServeAsset(w, r, path)) return;
    if (page) {
      page(w, r);
    } else {
      admin::WriteText(w, 404, "404 page not found\n");
    }
  } catch (const std::exception& e) {
    logs::Error("monitor page %s failed: %s", path, e.what());
    admin::WriteText(w, 500, "500 Internal Server Error\n");
  }
}

}  // namespace tavro
