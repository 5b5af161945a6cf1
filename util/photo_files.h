#pragma once
// Names of the files stored beside an uploaded image (its width variants, its WebP versions and
// a small sidecar describing them), the sidecar's text, and the choice of the WebP version. Every
// derived name holds "..", which the upload refuses in a file name, and ends in a form a catalog
// image name ("<ident>_<seconds><ext>") cannot take, so no upload lands on another's derived files.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace util::photo {

// What pages need to know of a stored image without opening it.
struct Size {
  int width = 0;            // of the stored image (one frame of an animation)
  int height = 0;
  std::vector<int> widths;  // of the variants stored beside it, narrowest first
  std::string ext;          // the variants' extension: "jpg", "png", "gif", "webp" or "avif"
};

// "<original>..<width>w.<ext>": the variant `width` pixels wide. Works on file and URL paths.
std::string VariantPath(std::string_view original, int width, std::string_view ext);

// The WebP version of a stored image: "<stem>.webp" for a variant "<stem>.<ext>", else
// "<original>..webp". Works on file and URL paths.
std::string WebPPath(std::string_view file);

// "<original>..json".
std::string SidecarPath(std::string_view original);

// The sidecar's JSON text, and back; nullopt for a text that is not a valid one.
std::string SidecarText(const Size& size);
std::optional<Size> ParseSidecar(std::string_view text);

// The srcset of the stored image at `url`: each variant with its width, then the image itself.
std::string Srcset(std::string_view url, const Size& size);

// Whether an Accept header lists image/webp (any letter case) without refusing it with q=0.
bool AcceptsWebP(std::string_view accept);

}  // namespace util::photo
