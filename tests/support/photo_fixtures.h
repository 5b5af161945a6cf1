#pragma once
// Images for upload tests and benchmarks, made with libvips on the spot: photos carrying camera
// metadata (EXIF with a GPS position and an orientation, XMP, a comment), animations, and
// damaged or lying files. Also the reading side: an image's size, frames and metadata fields.
#include <vips/vips.h>

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::testing::photos {

// Texts planted in the metadata, to look for in stored files afterwards.
inline constexpr std::string_view kCameraMake = "TavroTestCam";
inline constexpr std::string_view kXmpMarker = "TavroXmpMarker";
inline constexpr std::string_view kCommentMarker = "TavroCommentMarker";

inline void StartVips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("tavro-test") != 0) throw std::runtime_error("libvips did not start");
    vips_cache_set_max(0);
  });
}

struct ImageRef {
  VipsImage* p = nullptr;
  ImageRef() = default;
  explicit ImageRef(VipsImage* i) : p(i) {}
  ImageRef(ImageRef&& o) noexcept : p(o.p) { o.p = nullptr; }
  ImageRef& operator=(ImageRef&& o) noexcept {
    std::swap(p, o.p);
    return *this;
  }
  ~ImageRef() {
    if (p) g_object_unref(p);
  }
};

[[noreturn]] inline void Fail(const char* what) {
  std::string text = std::string(what) + ": " + vips_error_buffer();
  vips_error_clear();
  throw std::runtime_error(text);
}

namespace detail {

inline void Put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}
inline void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}
// One 12-byte IFD entry; `value` is the inline value or the offset.
inline void Entry(std::string& s, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
  Put16(s, tag);
  Put16(s, type);
  Put32(s, count);
  Put32(s, value);
}

}  // namespace detail

// An EXIF block (with its "Exif\0\0" header): IFD0 with the camera make and `orientation`, and a
// GPS IFD with a latitude and longitude (51° 30' 12.34" N, 0° 7' 5.67" W).
inline std::string ExifBlock(int orientation) {
  using namespace detail;
  enum : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5 };
  std::string make(kCameraMake);
  make += '\0';
  if (make.size() % 2) make += '\0';
  const uint32_t ifd0 = 8, ifd0Size = 2 + 3 * 12 + 4;
  const uint32_t makeAt = ifd0 + ifd0Size;
  const uint32_t gps = makeAt + static_cast<uint32_t>(make.size()), gpsSize = 2 + 5 * 12 + 4;
  const uint32_t latAt = gps + gpsSize, lonAt = latAt + 24;
  std::string t = "II";
  Put16(t, 42);
  Put32(t, ifd0);
  Put16(t, 3);
  Entry(t, 0x010f, kAscii, static_cast<uint32_t>(kCameraMake.size() + 1), makeAt);
  Entry(t, 0x0112, kShort, 1, static_cast<uint32_t>(orientation));
  Entry(t, 0x8825, kLong, 1, gps);
  Put32(t, 0);
  t += make;
  Put16(t, 5);
  Entry(t, 0x0000, kByte, 4, 0x00000302);  // version 2.3.0.0
  Entry(t, 0x0001, kAscii, 2, 'N');
  Entry(t, 0x0002, kRational, 3, latAt);
  Entry(t, 0x0003, kAscii, 2, 'W');
  Entry(t, 0x0004, kRational, 3, lonAt);
  Put32(t, 0);
  for (uint32_t v : {51u, 1u, 30u, 1u, 1234u, 100u, 0u, 1u, 7u, 1u, 567u, 100u}) Put32(t, v);
  return std::string("Exif\0\0", 6) + t;
}

// A w x h RGB picture with a gradient (so encoders have something to encode).
inline ImageRef Picture(int w, int h, double shade = 1.0) {
  StartVips();
  VipsImage* xyz = nullptr;
  if (vips_xyz(&xyz, w, h, nullptr)) Fail("xyz");
  ImageRef grid(xyz);
  VipsImage* x = nullptr;
  if (vips_extract_band(grid.p, &x, 0, nullptr)) Fail("extract_band");
  ImageRef xs(x);
  VipsImage* scaled = nullptr;
  double a[] = {255.0 * shade / (w > 1 ? w - 1 : 1)}, b[] = {0};
  if (vips_linear(xs.p, &scaled, a, b, 1, "uchar", TRUE, nullptr)) Fail("linear");
  ImageRef band(scaled);
  VipsImage* bands[] = {band.p, band.p, band.p};
  VipsImage* rgb = nullptr;
  if (vips_bandjoin(bands, &rgb, 3, nullptr)) Fail("bandjoin");
  ImageRef out(rgb);
  out.p->Type = VIPS_INTERPRETATION_sRGB;
  return out;
}

// A w x h RGB picture with a gradient and film grain: about the detail, and so the file size and
// decoding work, of a real photo.
inline ImageRef Grainy(int w, int h) {
  ImageRef smooth = Picture(w, h, 0.8);
  VipsImage* noise = nullptr;
  if (vips_gaussnoise(&noise, w, h, "sigma", 12.0, "mean", 0.0, nullptr)) Fail("gaussnoise");
  ImageRef grain(noise);
  VipsImage* sum = nullptr;
  if (vips_add(smooth.p, grain.p, &sum, nullptr)) Fail("add");
  ImageRef mixed(sum);
  VipsImage* cast = nullptr;
  if (vips_cast_uchar(mixed.p, &cast, nullptr)) Fail("cast");
  ImageRef out(cast);
  out.p->Type = VIPS_INTERPRETATION_sRGB;
  return out;
}

// Attaches EXIF (camera, orientation, GPS), XMP and a comment to a copy of `img`.
inline ImageRef WithMetadata(const ImageRef& img, int orientation) {
  VipsImage* copy = nullptr;
  if (vips_copy(img.p, &copy, nullptr)) Fail("copy");
  ImageRef out(copy);
  std::string exif = ExifBlock(orientation);
  vips_image_set_blob_copy(out.p, "exif-data", exif.data(), exif.size());
  vips_image_set_int(out.p, "orientation", orientation);
  std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/"
                    "22-rdf-syntax-ns#\"><rdf:Description>" +
                    std::string(kXmpMarker) + "</rdf:Description></rdf:RDF></x:xmpmeta>";
  vips_image_set_blob_copy(out.p, "xmp-data", xmp.data(), xmp.size());
  vips_image_set_string(out.p, "png-comment-0-Comment", std::string(kCommentMarker).c_str());
  return out;
}

inline std::string Buffer(void* data, size_t size) {
  std::string out(static_cast<const char*>(data), size);
  g_free(data);
  return out;
}

// A JPEG of w x h pixels as stored by the camera, with EXIF (orientation, GPS) and XMP; `grain`
// gives it a real photo's detail (slower to make).
inline std::string CameraJpeg(int w, int h, int orientation = 1, int quality = 90, bool grain = false) {
  ImageRef img = WithMetadata(grain ? Grainy(w, h) : Picture(w, h), orientation);
  void* data = nullptr;
  size_t size = 0;
  if (vips_jpegsave_buffer(img.p, &data, &size, "Q", quality, nullptr)) Fail("jpegsave");
  return Buffer(data, size);
}

// A PNG with EXIF, XMP and a text comment.
inline std::string CommentedPng(int w, int h) {
  ImageRef img = WithMetadata(Picture(w, h), 1);
  void* data = nullptr;
  size_t size = 0;
  if (vips_pngsave_buffer(img.p, &data, &size, nullptr)) Fail("pngsave");
  return Buffer(data, size);
}

// `frames` frames of w x h, each a different shade, stacked as libvips holds animations.
inline ImageRef Animation(int w, int h, int frames) {
  std::vector<ImageRef> pages;
  std::vector<VipsImage*> raw;
  for (int i = 0; i < frames; ++i) {
    pages.push_back(Picture(w, h, 0.3 + 0.7 * i / (frames > 1 ? frames - 1 : 1)));
    raw.push_back(pages.back().p);
  }
  VipsImage* joined = nullptr;
  if (vips_arrayjoin(raw.data(), &joined, frames, "across", 1, nullptr)) Fail("arrayjoin");
  ImageRef out(joined);
  vips_image_set_int(out.p, "page-height", h);
  std::vector<int> delays(static_cast<std::size_t>(frames), 100);
  vips_image_set_array_int(out.p, "delay", delays.data(), frames);
  vips_image_set_int(out.p, "loop", 0);
  return out;
}

inline std::string AnimatedGif(int w, int h, int frames) {
  ImageRef img = Animation(w, h, frames);
  void* data = nullptr;
  size_t size = 0;
  if (vips_gifsave_buffer(img.p, &data, &size, nullptr)) Fail("gifsave");
  return Buffer(data, size);
}

inline std::string Gif(int w, int h) { return AnimatedGif(w, h, 1); }

inline std::string WebP(int w, int h) {
  ImageRef img = WithMetadata(Picture(w, h), 1);
  void* data = nullptr;
  size_t size = 0;
  if (vips_webpsave_buffer(img.p, &data, &size, nullptr)) Fail("webpsave");
  return Buffer(data, size);
}

inline std::string Avif(int w, int h) {
  ImageRef img = Picture(w, h);
  void* data = nullptr;
  size_t size = 0;
  if (vips_heifsave_buffer(img.p, &data, &size, "compression", VIPS_FOREIGN_HEIF_COMPRESSION_AV1, "effort", 0,
                           nullptr))
    Fail("heifsave");
  return Buffer(data, size);
}

// A real JPEG whose frame header claims `w` x `h` pixels: a few hundred bytes that would decode to
// gigabytes.
inline std::string JpegClaiming(int w, int h) {
  std::string jpeg = CameraJpeg(16, 16);
  std::size_t sof = jpeg.find("\xff\xc0", 2);
  if (sof == std::string::npos || sof + 9 > jpeg.size()) throw std::runtime_error("no SOF0 marker");
  jpeg[sof + 5] = static_cast<char>(h >> 8);
  jpeg[sof + 6] = static_cast<char>(h & 0xff);
  jpeg[sof + 7] = static_cast<char>(w >> 8);
  jpeg[sof + 8] = static_cast<char>(w & 0xff);
  return jpeg;
}

// What a stored file is, as libvips reads it (all frames).
struct Seen {
  bool ok = false;
  std::string loader;  // libvips' loader class ("VipsForeignLoadJpegBuffer", ...)
  int width = 0;
  int pageHeight = 0;
  int pages = 0;
  int orientation = 0;  // 0 when not set
  std::vector<std::string> fields;  // the metadata fields libvips found (exif-*, xmp-data, ...)
};

inline Seen Inspect(const std::string& bytes) {
  StartVips();
  Seen s;
  const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  if (!loader) {
    vips_error_clear();
    return s;
  }
  s.loader = loader;
  const bool animated = s.loader.find("Gif") != std::string::npos || s.loader.find("Webp") != std::string::npos;
  VipsImage* img = vips_image_new_from_buffer(bytes.data(), bytes.size(), animated ? "n=-1" : "", nullptr);
  if (!img) {
    vips_error_clear();
    return s;
  }
  ImageRef ref(img);
  s.ok = true;
  s.width = vips_image_get_width(img);
  s.pageHeight = vips_image_get_page_height(img);
  s.pages = vips_image_get_n_pages(img);
  int o = 0;
  if (vips_image_get_typeof(img, "orientation") && vips_image_get_int(img, "orientation", &o) == 0) s.orientation = o;
  gchar** names = vips_image_get_fields(img);
  for (gchar** n = names; *n; ++n) {
    std::string_view f(*n);
    if (f.rfind("exif-", 0) == 0 || f.rfind("xmp", 0) == 0 || f.rfind("iptc", 0) == 0 || f.find("comment") != std::string_view::npos)
      s.fields.emplace_back(f);
  }
  g_strfreev(names);
  return s;
}

}  // namespace tavro::testing::photos
