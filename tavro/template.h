#pragma once
// Template views: every template file below a view path is compiled into its own set, together
// with the files it pulls in ({{template "x.html"}}) and the neighbours in its directory that
// define what it still misses. Controllers execute a set by its file name.
//
// In run mode "dev" the controller rebuilds the files of a render before executing them, and
// executions hold the read side of the template lock; in the other run modes the sets are
// read without a lock, as nothing changes them after start-up.
#include <string>
#include <string_view>
#include <vector>

#include "tavro/base/error.h"
#include "tavro/tmpl/value.h"
#include "tavro/view_engine.h"

namespace tavro {

// File extensions of templates ("tpl", "html"), compared case-sensitively.
const std::vector<std::string>& zelTemplateExt();
// Whether the file name ends with "." and one of the template extensions.
bool HasTemplateExt(std::string_view path);

// Registers a view path and compiles every template below it. Once start-up has locked the
// view paths, a known path is ignored and a new one raises "Can not add new view paths after
// tavro.Run()".
Error AddViewPath(const std::string& viewPath);

// Compiles every template of a registered view path (see view_engine.h for the form with a
// list of names). A missing directory compiles nothing; one that cannot be examined gives
// "dir open err"; an unregistered one raises "Unknown view path: DIR". A syntax error is logged
// ("parse template err:") and returned, and the files after it are not compiled. A template
// naming a file that does not exist raises "can't find template file:NAME".
Error BuildTemplate(const std::string& dir);

// Executes the set `name` of `viewPath` with `data`, appending to `out`. Raises "Unknown view
// path:DIR" and "can't find templatefile in the path:DIR/NAME"; an execution error is logged
// at trace level and returned (what was written before it stays in `out`).
Error ExecuteViewPathTemplate(std::string& out, const std::string& name, const std::string& viewPath,
                              const tmpl::Value& data);

// The start-up step: AddViewPath(ViewsPath), then locks the view paths (also on failure). The
// error (logged as a warning in run mode "dev") stops the start.
Error registerTemplate();
// After this, AddViewPath accepts no new view path.
void lockViewPaths();

}  // namespace tavro
