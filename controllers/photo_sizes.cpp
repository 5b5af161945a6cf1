#include "controllers/photo_sizes.h"

#include <fstream>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <sstream>
#include <unordered_map>

#include "tavro/loop/wait.h"
#include "tavro/staticfile.h"

namespace controllers {

namespace {

// By image address; an entry without a value marks an image without a sidecar. Addresses come
// from the catalogs, so the map stays small; it is emptied should it ever grow past the limit.
constexpr std::size_t kMaxEntries = 4096;
std::shared_mutex lock;
std::unordered_map<std::string, std::optional<util::photo::Size>> sizes;

void Keep(const std::string& url, std::optional<util::photo::Size> size) {
  std::unique_lock w(lock);
  if (sizes.size() >= kMaxEntries) sizes.clear();
  sizes[url] = std::move(size);
}

std::optional<util::photo::Size> ReadSidecar(const std::string& url) {
  tavro::StaticSearch found = tavro::searchFile(url);
  if (found.err || found.info.isDir) return std::nullopt;
  std::optional<util::photo::Size> out;
  // A file read: off the loop, like every other.
  tavro::loop::RunBlocking([&] {
    std::ifstream in(util::photo::SidecarPath(found.filePath), std::ios::binary);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    out = util::photo::ParseSidecar(text.str());
  });
  return out;
}

std::optional<util::photo::Size> SizeOf(const std::string& url) {
  {
    std::shared_lock r(lock);
    auto it = sizes.find(url);
    if (it != sizes.end()) return it->second;
  }
  auto size = ReadSidecar(url);
  Keep(url, size);
  return size;
}

void Add(tavro::tmpl::Map& out, const std::shared_ptr<models::Catalog>& c) {
  if (!c || c->ImgUrl.empty() || out.count(c->ImgUrl)) return;
  auto size = SizeOf(c->ImgUrl);
  if (!size) return;
  tavro::tmpl::Map attrs;
  attrs["Srcset"] = util::photo::Srcset(c->ImgUrl, *size);
  attrs["Width"] = size->width;
  attrs["Height"] = size->height;
  out[c->ImgUrl] = tavro::tmpl::Value(std::move(attrs));
}

}  // namespace

void RememberPhotoSize(const std::string& file, const util::photo::Size& size) { Keep("/" + file, size); }

tavro::tmpl::Value CatalogPhotos(const std::vector<std::shared_ptr<models::Catalog>>& catalogs) {
  tavro::tmpl::Map out;
  for (const auto& c : catalogs) Add(out, c);
  return tavro::tmpl::Value(std::move(out));
}

tavro::tmpl::Value CatalogPhotos(const std::shared_ptr<models::Catalog>& catalog) {
  tavro::tmpl::Map out;
  Add(out, catalog);
  return tavro::tmpl::Value(std::move(out));
}

}  // namespace controllers
