#include "util/photo.h"

#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "util/image_kind.h"
#include "util/webp_metadata.h"

namespace util::photo {

namespace {

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using Image = std::unique_ptr<VipsImage, Unref>;
using Source = std::unique_ptr<VipsSourceCustom, Unref>;

// libvips keeps its error texts per thread; take them and leave none for the next call.
std::string VipsError() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

gint64 ReadFromStream(VipsSourceCustom*, void* buffer, gint64 length, void* user) {
  auto* in = static_cast<std::istream*>(user);
  in->read(static_cast<char*>(buffer), static_cast<std::streamsize>(length));
  if (in->bad()) return -1;
  return static_cast<gint64>(in->gcount());
}

// A libvips source reading `in` front to back (no seeks: loaders that need to go back are served
// from what libvips keeps of it). `in` must outlive the source.
Source SourceOver(std::istream& in) {
  Source s(vips_source_custom_new());
  g_signal_connect(s.get(), "read", G_CALLBACK(ReadFromStream), &in);
  return s;
}

const char* ExtOf(image::Kind kind) {
  switch (kind) {
    case image::Kind::Jpeg: return "jpg";
    case image::Kind::Png: return "png";
    case image::Kind::Gif: return "gif";
    case image::Kind::WebP: return "webp";
    case image::Kind::Avif: return "avif";
    case image::Kind::None: break;
  }
  return "";
}

bool Animated(image::Kind kind) { return kind == image::Kind::Gif || kind == image::Kind::WebP; }

// The header only: the loader reads the dimensions and stops; no pixel is decoded.
Image LoadHeader(VipsSource* src, image::Kind kind) {
  VipsImage* out = nullptr;
  int rc = -1;
  switch (kind) {
    case image::Kind::Jpeg: rc = vips_jpegload_source(src, &out, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr); break;
    case image::Kind::Png: rc = vips_pngload_source(src, &out, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr); break;
    case image::Kind::Gif: rc = vips_gifload_source(src, &out, "n", -1, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr); break;
    case image::Kind::WebP: rc = vips_webpload_source(src, &out, "n", -1, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr); break;
    case image::Kind::Avif: rc = vips_heifload_source(src, &out, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr); break;
    case image::Kind::None: break;
  }
  if (rc != 0) return nullptr;
  return Image(out);
}

// Takes the metadata off an image of our own (not shared with another): EXIF (camera, GPS,
// orientation), XMP, IPTC, comments and the colour profile (colours are sRGB by then). Savers
// then have nothing to copy; libvips 8.14's WebP saver also reads freed memory when it rewrites
// an EXIF block it was given.
void DropMetadata(VipsImage* img) {
  gchar** names = vips_image_get_fields(img);
  for (gchar** n = names; *n; ++n) {
    std::string_view f(*n);
    if (f.rfind("exif-", 0) == 0 || f.rfind("xmp-", 0) == 0 || f.rfind("iptc-", 0) == 0 ||
        f.rfind("ipct-", 0) == 0 || f == VIPS_META_ORIENTATION || f == VIPS_META_ICC_NAME ||
        f.find("comment") != std::string_view::npos)
      vips_image_remove(img, *n);
  }
  g_strfreev(names);
}

// WebP through memory: the container is rewritten without the metadata libvips leaves in it.
int SaveWebP(VipsImage* img, const std::string& path) {
  void* data = nullptr;
  size_t size = 0;
  if (vips_webpsave_buffer(img, &data, &size, "strip", TRUE, "Q", 80, nullptr) != 0) return -1;
  std::string bytes = WithoutWebPMetadata(std::string(static_cast<const char*>(data), size));
  g_free(data);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    vips_error("photo", "write %s: %s", path.c_str(), std::strerror(errno));
    return -1;
  }
  return 0;
}

// Saves without any metadata (EXIF, XMP, IPTC, comments, the colour profile: colours were turned
// into sRGB before, so nothing is lost).
int Save(VipsImage* img, const std::string& path, std::string_view ext) {
  const char* p = path.c_str();
  if (ext == "jpg") return vips_jpegsave(img, p, "strip", TRUE, "Q", 82, "optimize_coding", TRUE, nullptr);
  if (ext == "png") return vips_pngsave(img, p, "strip", TRUE, "compression", 6, nullptr);
  if (ext == "gif") return vips_gifsave(img, p, "strip", TRUE, nullptr);
  if (ext == "webp") return SaveWebP(img, path);
  if (ext == "avif")
    return vips_heifsave(img, p, "strip", TRUE, "compression", VIPS_FOREIGN_HEIF_COMPRESSION_AV1, "effort", 2, nullptr);
  vips_error("photo", "no saver for %s", std::string(ext).c_str());
  return -1;
}

// Files written beside their final names and renamed into place only when all are complete.
class Batch {
 public:
  explicit Batch(std::string dir) : dir_(std::move(dir)) {}
  ~Batch() {
    for (auto& f : files_) ::unlink(f.temp.c_str());
  }
  // A fresh temporary name in the target's directory for `final`.
  const std::string& Add(std::string final) {
    static std::atomic<unsigned> counter{0};
    std::string temp = dir_ + fmt::format(".photo-{}-{}", static_cast<int>(::getpid()), counter.fetch_add(1));
    files_.push_back({std::move(temp), std::move(final)});
    return files_.back().temp;
  }
  // The final names, in the order added.
  std::vector<std::string> Finals() const {
    std::vector<std::string> out;
    for (const auto& f : files_) out.push_back(f.final);
    return out;
  }
  // Renames every file into place, in the order added; on a failure takes back what it renamed.
  tavro::Error Commit() {
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (::rename(files_[i].temp.c_str(), files_[i].final.c_str()) != 0) {
        tavro::Error err(fmt::format("rename {}: {}", files_[i].final, std::strerror(errno)));
        for (std::size_t j = 0; j < i; ++j) ::unlink(files_[j].final.c_str());
        files_.erase(files_.begin(), files_.begin() + static_cast<std::ptrdiff_t>(i));
        return err;
      }
    }
    files_.clear();
    return {};
  }

 private:
  struct File {
    std::string temp, final;
  };
  std::string dir_;
  std::vector<File> files_;
};

tavro::Error WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return tavro::Error(fmt::format("write {}: {}", path, std::strerror(errno)));
  return {};
}

Outcome Refused(std::string message) {
  Outcome o;
  o.refused = std::move(message);
  return o;
}

Outcome Failed(std::string reason) {
  Outcome o;
  o.failure = tavro::Error(std::move(reason));
  return o;
}

constexpr const char* kUnreadable = "the image could not be read: it is damaged or cut short";

// The dimensions from the header, before anything is decoded: a small file may claim a huge
// picture. A refusal, or nothing when the image may be decoded; notes whether it has a profile.
std::optional<Outcome> CheckHeader(const Opener& open, image::Kind kind, int64_t maxPixels, bool& hasProfile) {
  auto in = open();
  if (!in) return Failed("the upload could not be opened");
  Source src = SourceOver(*in);
  Image header = LoadHeader(VIPS_SOURCE(src.get()), kind);
  if (!header) {
    vips_error_clear();
    return Refused(kUnreadable);
  }
  const int64_t pixels = int64_t{vips_image_get_width(header.get())} * vips_image_get_height(header.get());
  if (pixels > maxPixels) {
    const int frames = vips_image_get_n_pages(header.get());
    std::string what =
        fmt::format("{} x {} pixels", vips_image_get_width(header.get()), vips_image_get_page_height(header.get()));
    if (frames > 1) what += fmt::format(" in {} frames", frames);
    return Refused(fmt::format("the image is too large: {} is more than the limit of {} pixels", what, maxPixels));
  }
  hasProfile = vips_image_get_typeof(header.get(), VIPS_META_ICC_NAME) != 0;
  return std::nullopt;
}

// Decoded once, turned upright, capped and turned into sRGB, without metadata; held in memory (at
// most the capped size) for the saves. Null, with the refusal or failure in `out`, when it fails.
Image Decode(const Opener& open, image::Kind kind, int maxSide, bool hasProfile, Outcome& out) {
  auto in = open();
  if (!in) {
    out = Failed("the upload could not be opened");
    return nullptr;
  }
  Source src = SourceOver(*in);
  const char* options = Animated(kind) ? "fail_on=truncated,n=-1" : "fail_on=truncated";
  VipsImage* thumb = nullptr;
  int rc = hasProfile ? vips_thumbnail_source(VIPS_SOURCE(src.get()), &thumb, maxSide, "height", maxSide, "size",
                                              VIPS_SIZE_DOWN, "option_string", options, "export_profile", "srgb",
                                              nullptr)
                      : vips_thumbnail_source(VIPS_SOURCE(src.get()), &thumb, maxSide, "height", maxSide, "size",
                                              VIPS_SIZE_DOWN, "option_string", options, nullptr);
  if (rc != 0) {
    vips_error_clear();
    out = Refused(kUnreadable);
    return nullptr;
  }
  Image lazy(thumb);
  Image decoded(vips_image_copy_memory(lazy.get()));
  if (!decoded) {
    vips_error_clear();
    out = Refused(kUnreadable);
    return nullptr;
  }
  DropMetadata(decoded.get());
  return decoded;
}

// What an earlier upload of the same name left beside `target` (per its sidecar), for Store to
// take away what the new upload replaces with nothing: a variant wider than the new image, a WebP
// version of a WebP upload. The old WebP version would be served in place of the new image.
std::vector<std::string> EarlierFiles(const std::string& target, std::string_view ext) {
  std::vector<std::string> out;
  if (ext == "webp") out.push_back(WebPPath(target));
  std::ifstream old{SidecarPath(target), std::ios::binary};
  if (!old) return out;
  std::string text((std::istreambuf_iterator<char>(old)), {});
  auto was = ParseSidecar(text);
  if (!was) return out;
  out.push_back(WebPPath(target));
  for (int w : was->widths) {
    out.push_back(VariantPath(target, w, was->ext));
    out.push_back(WebPPath(VariantPath(target, w, was->ext)));
  }
  return out;
}

}  // namespace

void InitDecoder() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("blog") != 0) throw std::runtime_error("libvips could not start: " + VipsError());
    // Only the loaders named here ever run, but keep libvips' riskier ones (ImageMagick, PDF)
    // out of reach of any other path too.
    vips_block_untrusted_set(TRUE);
    // Nothing is processed twice: an operation cache would only hold memory.
    vips_cache_set_max(0);
    // One core per upload: the other runs the event loops meanwhile.
    vips_concurrency_set(1);
  });
}

Outcome StoreDecoded(const Opener& open, const std::string& target, const Settings& settings) {
  InitDecoder();
  // The format, by the first bytes.
  image::Kind kind;
  {
    auto in = open();
    if (!in) return Failed("the upload could not be opened");
    char head[image::kHeadBytes];
    in->read(head, sizeof head);
    if (in->gcount() == 0) return Refused("the file is empty");
    kind = image::Judge(std::string_view(head, static_cast<std::size_t>(in->gcount())));
    if (kind == image::Kind::None) return Refused("the file is not a PNG, JPEG, GIF, WebP or AVIF image");
  }
  const std::string ext = ExtOf(kind);

  bool hasProfile = false;
  if (std::optional<Outcome> refused = CheckHeader(open, kind, settings.maxPixels, hasProfile)) return *refused;
  Outcome failed;
  Image main = Decode(open, kind, settings.maxSide, hasProfile, failed);
  if (!main) return failed;

  Size size;
  size.width = vips_image_get_width(main.get());
  size.height = vips_image_get_page_height(main.get());
  size.ext = ext;

  const std::string dir = target.substr(0, target.rfind('/') + 1);
  Batch batch(dir);
  auto save = [&](VipsImage* img, const std::string& final, std::string_view as) -> tavro::Error {
    if (Save(img, batch.Add(final), as) != 0) return tavro::Error("save " + final + ": " + VipsError());
    return {};
  };
  std::vector<int> widths = settings.widths;
  std::sort(widths.begin(), widths.end());
  widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
  for (int w : widths) {
    if (w <= 0 || w >= size.width) continue;
    VipsImage* out = nullptr;
    // Height unbounded: the width decides. Frames of an animation are scaled one by one.
    if (vips_thumbnail_image(main.get(), &out, w, "height", VIPS_MAX_COORD, "no_rotate", TRUE, nullptr) != 0)
      return Failed("resize to " + std::to_string(w) + ": " + VipsError());
    Image variant(out);
    const int got = vips_image_get_width(variant.get());
    if (tavro::Error e = save(variant.get(), VariantPath(target, got, ext), ext)) return Failed(e.message());
    if (ext != "webp")
      if (tavro::Error e = save(variant.get(), WebPPath(VariantPath(target, got, ext)), "webp")) return Failed(e.message());
    size.widths.push_back(got);
  }
  if (ext != "webp")
    if (tavro::Error e = save(main.get(), WebPPath(target), "webp")) return Failed(e.message());
  if (tavro::Error e = WriteText(batch.Add(SidecarPath(target)), SidecarText(size))) return Failed(e.message());
  // Last, so that the image's address never answers before its variants are in place.
  if (tavro::Error e = save(main.get(), target, ext)) return Failed(e.message());
  const std::vector<std::string> earlier = EarlierFiles(target, ext);
  const std::vector<std::string> written = batch.Finals();
  if (tavro::Error e = batch.Commit()) return Failed(e.message());
  for (const std::string& file : earlier)
    if (std::find(written.begin(), written.end(), file) == written.end()) ::unlink(file.c_str());
  Outcome done;
  done.size = std::move(size);
  return done;
}

}  // namespace util::photo

// The entry points the blog finds with dlsym (util/photo_loader.cpp): this module alone links
// libvips, so the serving process loads libvips and its many libraries only at its first upload.
extern "C" __attribute__((visibility("default"))) void blog_photo_init() { util::photo::InitDecoder(); }

extern "C" __attribute__((visibility("default"))) void blog_photo_store(const util::photo::Opener* open,
                                                                        const std::string* target,
                                                                        const util::photo::Settings* settings,
                                                                        util::photo::Outcome* out) {
  *out = util::photo::StoreDecoded(*open, *target, *settings);
}
