#pragma once
// The static file step of the dispatch: GET and HEAD requests under a configured URL prefix are
// answered from the directory behind it, optionally pre-compressed, from an in-memory cache.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/base/error.h"
#include "tavro/http/http_time.h"

namespace tavro {

namespace context {
class Context;
}

// What the step needs to know of a file system entry.
struct StaticFileInfo {
  bool isDir = false;
  http::Clock::time_point modTime;
  int64_t size = 0;
};

// A cached file content, compressed when `encoding` is not empty. Immutable once stored; every
// response reads it through its own position.
struct serveContentHolder {
  std::string data;
  http::Clock::time_point modTime;  // of the file when it was cached
  int64_t size = 0;                 // of the file when it was cached
  std::string encoding;
};

// The text of the error returned for requests that are not for a static file.
inline constexpr std::string_view errNotStaticRequest = "request not a static file request";

struct StaticSearch {
  std::string filePath;
  StaticFileInfo info;
  Error err;  // errNotStaticRequest when nothing was found
};

// The files searchFile looks at for a request path, in its order, without touching the file
// system: whatever it finds is one of them.
std::vector<std::string> staticCandidates(std::string_view requestPath);

// The file for a request path (percent-decoded), after cleaning it of "." and "..": favicon.ico
// and robots.txt in the working directory or a static directory, else a file below a prefix.
// The prefix "/" covers every path; entries with an empty directory are never used.
StaticSearch searchFile(std::string_view requestPath);

struct StaticLookup {
  bool forbidden = false;  // a directory that may not be listed
  std::string filePath;
  StaticFileInfo info;
  Error err;
};

// searchFile, then a directory's index.html for paths ending in "/"; directories are forbidden
// unless DirectoryIndex is on.
StaticLookup lookupFile(std::string_view requestPath);

struct StaticOpen {
  bool compressed = false;
  std::string encoding;
  std::shared_ptr<const serveContentHolder> content;
  Error err;
};

// The cached content of a file for an encoding ("" for none, "gzip", "deflate"), rebuilt when the
// file's modification time or size differs from what the cache holds.
StaticOpen openFile(const std::string& filePath, const StaticFileInfo& fi, std::string_view acceptEncoding);

// Whether the file name ends with one of StaticExtensionsToGzip (compared in lower case).
bool isStaticCompress(std::string_view filePath);

// The step: answers the request when it is for a static file, else leaves it untouched.
void serverStaticRouter(context::Context& ctx);

// Fails when a StaticDir entry has an empty directory, which would serve the working directory
// (settings, the flag, data); start-up refuses to serve then.
Error checkStaticDirs();

// Drops every cached entry (tests and tools).
void resetStaticFileCache();

}  // namespace tavro
