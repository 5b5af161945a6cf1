// A tavro application for the load tests: GET / answers "Hello, World!" (13 bytes, text/plain)
// through the full dispatch (pooled context, route lookup, a fresh controller and its
// operations), and /static serves the files of a directory.
// Usage: dispatch_server addr:port threads static-dir
#include <boost/describe/class.hpp>
#include <iostream>
#include <string>

#include "tavro/controller.h"
#include "tavro/tavro.h"

namespace bench {

class HelloController : public tavro::Controller {
 public:
  void Hello() {
    Ctx->Output.Header("Content-Type", "text/plain");
    Ctx->WriteString("Hello, World!");
  }
  BOOST_DESCRIBE_CLASS(HelloController, (tavro::Controller), (Hello), (), ())
};

}  // namespace bench

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: dispatch_server addr:port threads static-dir\n";
    return 2;
  }
  tavro::BConfig.RunMode = "prod";
  tavro::BConfig.Listen.EnableAdmin = false;
  tavro::BConfig.Listen.HTTPAddr = argv[1];
  tavro::BConfig.Listen.HTTPPort = 0;
  tavro::BConfig.WebConfig.StaticDir = {{"/static", argv[3]}};
  tavro::ZelApp->Server.Threads = std::stoul(argv[2]);
  tavro::Router("/", std::make_shared<bench::HelloController>(), "get:Hello");
  tavro::Run();
}
