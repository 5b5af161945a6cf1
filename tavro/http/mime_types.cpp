/*
 * Maps file extensions to media types in one process-wide table guarded by a shared mutex.
 * TypeByExtension takes a shared lock for lookups, and AddExtensionType takes an exclusive lock to
 * insert or replace an entry. The table starts from a built-in set.
 */
#include "tavro/http/mime_types.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "tavro/http/header.h"

namespace tavro::http {

namespace {
struct Table {
  std::shared_mutex mu;
  std::map<std::string, std::string, std::less<>> types;

  // A small built-in set so that files are typed before start-up registers the full table.
  Table() {
    const std::pair<const char*, const char*> builtin[] = {
        {".avif", "image/avif"},
        {".css", "text/css; charset=utf-8"},
        {".gif", "image/gif"},
        {".htm", "text/html; charset=utf-8"},
        {".html", "text/html; charset=utf-8"},
        {".jpeg", "image/jpeg"},
        {".jpg", "image/jpeg"},
        {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".pdf", "application/pdf"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".wasm", "application/wasm"},
        {".webp", "image/webp"},
        {".xml", "text/xml; charset=utf-8"},
    };
    for (const auto& [e, t] : builtin) types.emplace(e, t);
  }
};

Table& TheTable() {
  // A function-local static is built on first use, and C++11 and later make that construction
  // thread-safe.
  static Table table;
  return table;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}
}  // namespace

std::string TypeByExtension(std::string_view ext) {
  Table& t = TheTable();
  std::shared_lock lock(t.mu);
  // Keys are stored lower-cased, so an exact hit avoids building a lower-cased copy. ".PNG" misses
  // here and matches ".png" on the next line. Unknown extensions give "".
  if (auto it = t.types.find(ext); it != t.types.end()) return it->second;
  if (auto it = t.types.find(Lower(ext)); it != t.types.end()) return it->second;
  return {};
}

void AddExtensionType(std::string_view ext, std::string_view mediaType) {
  std::string type(mediaType);
  // A text type without a charset gets UTF-8: "text/plain" is stored as "text/plain;
  // charset=utf-8".
  if (type.size() >= 5 && EqualFold(type.substr(0, 5), "text/") &&
      Lower(type).find("charset=") == std::string::npos) {
    type += "; charset=utf-8";
  }
  Table& t = TheTable();
  std::unique_lock lock(t.mu);
  t.types[Lower(ext)] = std::move(type);
}

}  // namespace tavro::http
