/*
 * Names the files stored beside an uploaded image: width variants "<original>..<w>w.<ext>", WebP
 * versions and a "..json" sidecar. It also writes and checks the sidecar, builds an HTML srcset
 * from it, and reads an Accept header for WebP. The sidecar's widths and ext are what VariantPath
 * and Srcset turn back into file names.
 */
#include "util/photo_files.h"

#include <nlohmann/json.hpp>

namespace util::photo {

namespace {

constexpr std::string_view kExts[] = {"jpg", "png", "gif", "webp", "avif"};

bool KnownExt(std::string_view ext) {
  for (std::string_view e : kExts)
    if (e == ext) return true;
  return false;
}

// Whether `file` ends in "..<digits>w.<ext>" with a format extension: one of our variants.
bool IsVariant(std::string_view file) {
  std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos || !KnownExt(file.substr(dot + 1))) return false;
  std::string_view stem = file.substr(0, dot);
  if (stem.empty() || stem.back() != 'w') return false;
  stem.remove_suffix(1);
  std::size_t digits = 0;
  while (digits < stem.size() && stem[stem.size() - 1 - digits] >= '0' && stem[stem.size() - 1 - digits] <= '9')
    ++digits;
  if (digits == 0) return false;
  stem.remove_suffix(digits);
  // Tracing "a.jpg..480w.jpg": the extension jpg is known, the stem "a.jpg..480w" ends in w, three
  // digits are removed, and "a.jpg.." is left, which ends in "..", so it is a variant.
  return stem.size() >= 2 && stem.substr(stem.size() - 2) == "..";
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether a q parameter's value is zero ("0", "0.", "0.000").
bool IsZeroQ(std::string_view q) {
  // "0", "0." and "0.000" count as zero; "0.001", "00" and "1" do not.
  if (q.empty() || q.front() != '0') return false;
  q.remove_prefix(1);
  if (q.empty()) return true;
  if (q.front() != '.') return false;
  q.remove_prefix(1);
  return q.find_first_not_of('0') == std::string_view::npos;
}

}  // namespace

std::string VariantPath(std::string_view original, int width, std::string_view ext) {
  std::string out(original);
  out += "..";
  out += std::to_string(width);
  out += "w.";
  out += ext;
  return out;
}

std::string WebPPath(std::string_view file) {
  // A variant swaps its extension: "a.jpg..480w.jpg" becomes "a.jpg..480w.webp". Anything else
  // gains a suffix: "a.jpg" becomes "a.jpg..webp".
  if (IsVariant(file)) return std::string(file.substr(0, file.rfind('.'))) + ".webp";
  return std::string(file) + "..webp";
}

std::string SidecarPath(std::string_view original) { return std::string(original) + "..json"; }

std::string SidecarText(const Size& size) {
  nlohmann::json j = {{"width", size.width}, {"height", size.height}, {"widths", size.widths}, {"ext", size.ext}};
  return j.dump();
}

std::optional<Size> ParseSidecar(std::string_view text) {
  // Parsing with exceptions off turns malformed JSON into a discarded value. A missing key or a
  // wrong type then throws from at or get, which the catch below turns into nullopt.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  Size s;
  try {
    s.width = j.at("width").get<int>();
    s.height = j.at("height").get<int>();
    s.widths = j.at("widths").get<std::vector<int>>();
    s.ext = j.at("ext").get<std::string>();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  // Each variant width must lie strictly between 0 and the image width, matching StoreDecoded,
  // which only makes variants narrower than the image.
  if (s.width <= 0 || s.height <= 0 || !KnownExt(s.ext)) return std::nullopt;
  for (int w : s.widths)
    if (w <= 0 || w >= s.width) return std::nullopt;
  return s;
}

std::string Srcset(std::string_view url, const Size& size) {
  std::string out;
  // For url "/p.jpg" with widths {480} and width 1200, the result is "/p.jpg..480w.jpg 480w,
  // /p.jpg 1200w".
  for (int w : size.widths) {
    out += VariantPath(url, w, size.ext);
    out += ' ';
    out += std::to_string(w);
    out += "w, ";
  }
  out += url;
  out += ' ';
  out += std::to_string(size.width);
  out += 'w';
  return out;
}

bool AcceptsWebP(std::string_view accept) {
  while (!accept.empty()) {
    std::size_t comma = accept.find(',');
    std::string_view range = accept.substr(0, comma);
    accept.remove_prefix(comma == std::string_view::npos ? accept.size() : comma + 1);
    std::size_t semi = range.find(';');
    if (Lower(Trim(range.substr(0, semi))) != "image/webp") continue;
    bool refused = false;
    while (semi != std::string_view::npos) {
      range.remove_prefix(semi + 1);
      semi = range.find(';');
      std::string_view param = Trim(range.substr(0, semi));
      // When a range has several q parameters, the last one decides: "image/webp;q=0;q=1" accepts.
      if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=')
        refused = IsZeroQ(Trim(param.substr(2)));
    }
    // A refusal does not end the search, so "image/webp;q=0, image/webp" still returns true.
    if (!refused) return true;
  }
  return false;
}

}  // namespace util::photo
