/*
 * Answers GET and HEAD requests from the configured static directories, serving file bytes from a
 * process-wide cache keyed by encoding and path. serverStaticRouter calls lookupFile, which runs
 * searchFile over the paths from staticCandidates and may swap a directory for its index.html.
 * Directories are then redirected, listed or forbidden, and files are fetched through openFile.
 * openFile reads the cache under a shared lock and rebuilds an entry under the exclusive lock when
 * the file's modification time or size has changed. A response holds its entry through a shared
 * pointer, so replacing or clearing the entry does not free bytes still being sent.
 */
#include "tavro/staticfile.h"

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "tavro/config.h"
#include "tavro/context/acceptencoder.h"
#include "tavro/context/context.h"
#include "tavro/error.h"
#include "tavro/http/file_server.h"
#include "tavro/http/responses.h"
#include "tavro/http/values.h"
#include "tavro/logs/escape.h"
#include "tavro/logs/log.h"

namespace tavro {

namespace {

// The cache: "<encoding>:<path>" -> content. Entries are replaced, never changed in place.
std::shared_mutex mapLock;
// The keys have the form "<encoding>:<path>"; a request that negotiated no encoding uses
// ":<path>".
std::unordered_map<std::string, std::shared_ptr<const serveContentHolder>> staticFileMap;

bool statFile(const std::string& path, StaticFileInfo& out) {
  struct stat st {};
  // c_str would cut a path at an embedded NUL and stat a different name, so such a path counts as
  // missing.
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) return false;
  out.isDir = S_ISDIR(st.st_mode);
  out.size = static_cast<int64_t>(st.st_size);
  // Nanoseconds are kept, because validEntry compares this time exactly with the cached one.
  out.modTime = http::Clock::time_point(std::chrono::duration_cast<http::Clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return true;
}

bool isRegular(const std::string& path, StaticFileInfo& out) {
  struct stat st {};
  // Only regular files pass, so an index.html that is a directory is not served as the index.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return statFile(path, out);
}

// dir joined with a clean relative path ("" gives dir itself).
std::string joinPath(std::string_view dir, std::string_view rel) {
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  std::string out(dir);
  if (rel.empty()) return out.empty() ? "." : http::CleanPath(out);
  if (!out.empty() && out.back() != '/') out += '/';
  out += rel;
  // The relative part comes from an already cleaned request path; for example, dir "public" and
  // rel "/css/a.css" give "public/css/a.css".
  return http::CleanPath(out);
}

bool validEntry(const std::shared_ptr<const serveContentHolder>& e, const StaticFileInfo& fi) {
  // A null entry is never valid; a valid entry must match both the current modification time and
  // the current size.
  return e && e->modTime == fi.modTime && e->size == fi.size;
}

Error readAll(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("open " + path + ": cannot open file");
  out.assign(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) return Error("read " + path + ": read error");
  return {};
}

// Where a directory request without its trailing "/" is sent: the cleaned path with "/" added,
// every segment escaped. Built from the cleaned path so that "//host/../static/x" cannot become a
// Location naming another host, and escaped so that "\\", "?" or "#" in a name stay in the path.
std::string directoryLocation(std::string_view requestPath) {
  // For example, "/docs" becomes "/docs/", and "/" stays "/" because empty segments are skipped.
  std::string clean = http::CleanPath(requestPath);
  std::string out;
  std::string_view rest = clean;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (!segment.empty()) {
      out += '/';
      out += http::PathEscape(segment);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  out += '/';
  return out;
}

}  // namespace

Error checkStaticDirs() {
  for (const auto& [prefix, dir] : BConfig.WebConfig.StaticDir) {
    if (dir.empty()) {
      return Error("StaticDir: the URL prefix \"" + prefix +
                   "\" has an empty directory, which would serve the working directory; name the directory "
                   "to serve, as in \"static:static\"");
    }
  }
  return {};
}

std::vector<std::string> staticCandidates(std::string_view requestPath) {
  std::vector<std::string> out;
  std::string clean = http::CleanPath(requestPath);
  const auto& dirs = BConfig.WebConfig.StaticDir;
  // These two names are looked up first as relative paths, that is, in the working directory, and
  // then in every static directory.
  if (clean == "/favicon.ico" || clean == "/robots.txt") {
    out.push_back(clean.substr(1));
    for (const auto& [prefix, dir] : dirs) {
      if (dir.empty()) continue;  // refused at start-up; never the working directory
      out.push_back(joinPath(dir, clean));
    }
    return out;
  }
  for (const auto& [prefix, dir] : dirs) {
    if (dir.empty()) continue;  // refused at start-up; never the working directory
    if (clean.compare(0, prefix.size(), prefix) != 0) continue;
    // The root prefix "/" serves its directory for every path below it.
    if (prefix != "/" && clean.size() > prefix.size() && clean[prefix.size()] != '/') continue;
    out.push_back(joinPath(dir, std::string_view(clean).substr(prefix.size())));
  }
  return out;
}

StaticSearch searchFile(std::string_view requestPath) {
  StaticSearch r;
  for (std::string& file : staticCandidates(requestPath)) {
    // The first candidate that exists wins, whether it is a file or a directory.
    if (statFile(file, r.info)) {
      r.filePath = std::move(file);
      return r;
    }
  }
  r.err = Error(std::string(errNotStaticRequest));
  return r;
}

StaticLookup lookupFile(std::string_view requestPath) {
  StaticLookup r;
  StaticSearch s = searchFile(requestPath);
  if (s.err) {
    r.err = std::move(s.err);
    return r;
  }
  r.filePath = std::move(s.filePath);
  r.info = s.info;
  if (!r.info.isDir) return r;
  // The trailing slash is checked on the raw path, because cleaning in searchFile drops it.
  if (!requestPath.empty() && requestPath.back() == '/') {
    std::string index = joinPath(r.filePath, "index.html");
    StaticFileInfo ii;
    if (isRegular(index, ii)) {
      r.filePath = std::move(index);
      r.info = ii;
      return r;
    }
  }
  // A directory without a served index is forbidden unless DirectoryIndex is on. If it is on, the
  // router lists the directory.
  r.forbidden = !BConfig.WebConfig.DirectoryIndex;
  return r;
}

bool isStaticCompress(std::string_view filePath) {
  std::string lowerPath(filePath);
  for (char& c : lowerPath) {
    // Only ASCII letters are folded, and the extension is matched as a plain suffix, so ".JS"
    // matches "app.js".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& ext : BConfig.WebConfig.StaticExtensionsToGzip) {
    std::string lowerExt(ext);
    for (char& c : lowerExt) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lowerPath.size() >= lowerExt.size() &&
        lowerPath.compare(lowerPath.size() - lowerExt.size(), lowerExt.size(), lowerExt) == 0) {
      return true;
    }
  }
  return false;
}

StaticOpen openFile(const std::string& filePath, const StaticFileInfo& fi, std::string_view acceptEncoding) {
  StaticOpen r;
  // One key buffer per thread: the lookup of a cached file allocates nothing.
  thread_local std::string key;
  key.assign(acceptEncoding);
  key += ':';
  key += filePath;

  std::shared_ptr<const serveContentHolder> entry;
  {
    std::shared_lock lock(mapLock);
    auto it = staticFileMap.find(key);
    if (it != staticFileMap.end()) entry = it->second;
  }
  // On a miss or a stale entry, the lookup is repeated under the exclusive lock, because another
  // thread may have stored a fresh entry between the two locks.
  if (!validEntry(entry, fi)) {
    std::unique_lock lock(mapLock);
    auto it = staticFileMap.find(key);
    entry = it == staticFileMap.end() ? nullptr : it->second;
    if (!validEntry(entry, fi)) {
      auto fresh = std::make_shared<serveContentHolder>();
      // The entry is stamped with the caller's stat, not a new one, so a later request with a
      // newer stat rebuilds it.
      fresh->modTime = fi.modTime;
      fresh->size = fi.size;
      if (acceptEncoding == "gzip" || acceptEncoding == "deflate") {
        std::ifstream in(filePath, std::ios::binary);
        if (!in) {
          r.err = Error("open " + filePath + ": cannot open file");
          return r;
        }
        context::WriteResult wr = context::WriteFile(acceptEncoding, fresh->data, in);
        if (wr.error) {
          r.err = wr.error;
          return r;
        }
        fresh->encoding = std::string(wr.encoding);
      } else if (Error e = readAll(filePath, fresh->data)) {
        r.err = e;
        return r;
      }
      entry = fresh;
      // Replacement only: responses that already hold the old entry keep it alive.
      staticFileMap[key] = entry;
    }
  }
  r.compressed = !entry->encoding.empty();
  r.encoding = entry->encoding;
  r.content = std::move(entry);
  return r;
}

void resetStaticFileCache() {
  std::unique_lock lock(mapLock);
  staticFileMap.clear();
}

void serverStaticRouter(context::Context& ctx) {
  http::Request& req = *ctx.Request;
  // Other methods, missing files and lookup errors return silently, leaving the request to the
  // later dispatch steps.
  if (req.Method != "GET" && req.Method != "HEAD") return;
  std::string requestPath = req.Path();
  StaticLookup found = lookupFile(requestPath);
  if (found.err) return;
  if (found.forbidden) {
    exception("403", ctx);
    return;
  }
  if (found.info.isDir) {
    if (requestPath.empty() || requestPath.back() != '/') {
      // The redirect target adds the slash and keeps the raw query string.
      std::string target = directoryLocation(requestPath);
      if (!req.RawQuery().empty()) {
        target += '?';
        target += req.RawQuery();
      }
      ctx.Redirect(302, target);
    } else {
      http::ServeFile(ctx.ResponseWriter, req, found.filePath);
    }
    return;
  }

  std::string_view encoding;
  // Compression is negotiated only when gzip is enabled and the extension is listed; otherwise the
  // encoding stays empty and the raw bytes are served.
  if (BConfig.EnableGzip && isStaticCompress(found.filePath)) {
    encoding = context::ParseEncoding(req.Method, req.Header.Get("Accept-Encoding"));
  }
  StaticOpen opened = openFile(found.filePath, found.info, encoding);
  if (opened.err) {
    // A failure to read or compress the file answers 404; the cause is logged only in dev mode.
    if (BConfig.RunMode == "dev") logs::Warn("Can't compress the file:", logs::EscapeControls(found.filePath), opened.err);
    http::NotFound(ctx.ResponseWriter, req);
    return;
  }
  if (opened.compressed) {
    ctx.ResponseWriter.Header().Set("Content-Encoding", opened.encoding);
  } else {
    ctx.ResponseWriter.Header().Set("Content-Length", std::to_string(opened.content->data.size()));
  }
  // Shared with the cache entry, so the server can send it after this returns without copying.
  std::shared_ptr<const std::string> data(opened.content, &opened.content->data);
  http::ServeContent(ctx.ResponseWriter, req, found.filePath, opened.content->modTime, std::move(data));
}

}  // namespace tavro
