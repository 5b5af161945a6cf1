#pragma once
// The two template-engine entry points the controller base renders through; the template views
// (template.h) define them.
#include <string>
#include <vector>

#include "tavro/base/error.h"
#include "tavro/context/data.h"

namespace tavro {

// Rebuilds the named template files under dir from disk (run mode "dev", before each render).
// Failures are the views' to log; the last good build stays in use.
Error BuildTemplate(const std::string& dir, const std::vector<std::string>& files);

// Executes the template `name` of the view path `viewPath` with `data`, appending to `out`.
Error ExecuteViewPathTemplate(std::string& out, const std::string& name, const std::string& viewPath,
                              const context::DataMap& data);

}  // namespace tavro
