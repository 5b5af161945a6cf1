#pragma once
// Start hooks: run once, in list order, before anything listens. The first error stops start-up.
#include <functional>
#include <vector>

#include "tavro/base/error.h"

namespace tavro {

using hookfunc = std::function<Error()>;

// Appends hooks to the start-hook list, in the order given.
void AddAPPStartHook(std::initializer_list<hookfunc> hf);

// Checks the static directories (checkStaticDirs), then appends the six built-in hooks (media
// types, default error pages, sessions, templates, monitor, compression) and runs the whole list
// in order; the first error is returned.
Error initBeforeHTTPRun();

// The built-in hooks.
// Registers every row of the media-type table with the HTTP layer's extension table.
Error registerMime();
// Fails with a clear error when SessionOn is set: this build has no session support.
Error registerSession();
// Compiles the view templates below ViewsPath and locks the view paths (template.h).
Error registerTemplate();
// Starts the monitor server (admin.h) when EnableAdmin is set; its failures are logged, not returned.
Error registerAdmin();
// With EnableGzip: compression settings from "gzipMinLength", "gzipCompressLevel" and
// "includedMethods" of the configuration file.
Error registerGzip();

}  // namespace tavro
