// Stand-in for the template engine until the views are built: rendering fails with a clear text.
// The views replace this file with their own definitions of the two functions.
#include "tavro/view_engine.h"

namespace tavro {

Error BuildTemplate(const std::string&, const std::vector<std::string>&) { return {}; }

Error ExecuteViewPathTemplate(std::string&, const std::string& name, const std::string& viewPath,
                              const context::DataMap&) {
  return Error("no template engine: cannot execute template " + name + " of " + viewPath);
}

}  // namespace tavro
