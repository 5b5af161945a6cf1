/*
 * Keeps start hooks in one process-wide list and runs them at start-up. initBeforeHTTPRun appends
 * the built-in registrations after any hooks added earlier, so those run first, and it stops at
 * the first error.
 */
#include "tavro/hooks.h"

#include "tavro/admin.h"
#include "tavro/config.h"
#include "tavro/context/acceptencoder.h"
#include "tavro/error.h"
#include "tavro/http/mime_types.h"
#include "tavro/mime.h"
#include "tavro/staticfile.h"

namespace tavro {

namespace {

std::vector<hookfunc>& hooks() {
  // A function-local static is built on first use, so hooks can be added even from other files'
  // static initializers.
  static std::vector<hookfunc> list;
  return list;
}

}  // namespace

void AddAPPStartHook(std::initializer_list<hookfunc> hf) {
  for (const auto& h : hf) hooks().push_back(h);
}

Error initBeforeHTTPRun() {
  // A static-directory error stops start-up before any hook is appended or run.
  if (Error e = checkStaticDirs()) return e;
  AddAPPStartHook({registerMime, registerDefaultErrorHandler, registerSession, registerTemplate, registerAdmin,
                   registerGzip});
  for (const auto& hk : hooks()) {
    if (Error e = hk()) return e;
  }
  return {};
}

Error registerMime() {
  for (const MimeMap& m : mimemaps()) http::AddExtensionType(m.ext, m.type);
  return {};
}

Error registerSession() {
  if (BConfig.WebConfig.Session.SessionOn) {
    return Error("sessions are not available: SessionOn is set, but this server has no session support");
  }
  return {};
}

Error registerAdmin() {
  if (BConfig.Listen.EnableAdmin) zelAdminApp.Run();
  return {};
}

Error registerGzip() {
  if (!BConfig.EnableGzip) return {};
  // These -1 values and the GET-only list are what InitGzip receives when there is no
  // configuration file.
  int minLength = -1, level = -1;
  std::vector<std::string> methods{"GET"};
  if (AppConfig) {
    minLength = static_cast<int>(AppConfig->DefaultInt("gzipMinLength", -1));
    level = static_cast<int>(AppConfig->DefaultInt("gzipCompressLevel", -1));
    methods = AppConfig->DefaultStrings("includedMethods", {"GET"});
  }
  context::InitGzip(minLength, level, methods);
  return {};
}

}  // namespace tavro
