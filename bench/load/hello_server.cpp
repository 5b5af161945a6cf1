// Answers every request with "Hello, World!" (13 bytes, text/plain). Prints the bound port.
// Usage: hello_server [addr:port] [threads]
#include <iostream>
#include <string>

#include "tavro/http/server.h"

using namespace tavro::http;

int main(int argc, char** argv) {
  ServerOptions opts;
  opts.Threads = argc > 2 ? std::stoul(argv[2]) : 0;
  opts.Handler = MakeHandler([](ResponseWriter& w, Request&) {
    w.Header().Set("Content-Type", "text/plain");
    (void)w.Write("Hello, World!");
  });
  opts.ErrorLog = [](std::string_view line) { std::cerr << line << "\n"; };
  Server server(opts);
  auto port = server.Listen(ListenOptions::TCP(argc > 1 ? argv[1] : "127.0.0.1:0", true));
  if (!port) {
    std::cerr << port.error().message() << "\n";
    return 1;
  }
  std::cout << *port << std::endl;
  server.Start();
  server.Wait();
}
