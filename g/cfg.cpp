// The administrator and blog values.
#include <openssl/evp.h>

#include <charconv>
#include <optional>
#include <stdexcept>

#include "g/g.h"

namespace g {

// Filled by initCfg; until then the photo settings hold the same defaults it falls back to.
std::string RootName;
std::string RootEmail;
std::string RootPass;
std::string BlogTitle;
std::string BlogResume;
std::string BlogLogo;
std::string BlogUrl;
std::string FeedIdAuthority;
bool AllowEmbedding = false;
int PhotoMaxSide = 2560;
int64_t PhotoMaxPixels = 50'000'000;
std::vector<int> PhotoWidths{480, 960, 1600};

namespace {

// A positive whole number, or nothing.
std::optional<int64_t> Positive(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  int64_t v = 0;
  // Only spaces and tabs are trimmed, from_chars takes no '+', and v <= 0 rejects zero and
  // negatives: " 12 " gives 12, while "12px", "+5" and "0" give nothing.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v <= 0) return std::nullopt;
  return v;
}

// A length in pixels: positive and no more than libvips can address.
std::optional<int> Side(std::string_view text) {
  auto v = Positive(text);
  // Above 10,000,000 counts as invalid, not clamped.
  if (!v || *v > 10'000'000) return std::nullopt;
  return static_cast<int>(*v);
}

// "480, 960, 1600" as numbers; nothing when any piece is not a positive whole number.
std::optional<std::vector<int>> PositiveList(std::string_view text) {
  std::vector<int> out;
  while (true) {
    std::size_t comma = text.find(',');
    // Each piece goes through Side, so "480, 960,1600" passes but "480," fails on its empty last
    // piece, as does empty text.
    auto v = Side(text.substr(0, comma));
    if (!v) return std::nullopt;
    out.push_back(*v);
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

std::string Sha384Hex(std::string_view text) {
  // EVP_MAX_MD_SIZE covers any digest; SHA-384 fills 48 bytes, giving 96 lowercase hex characters,
  // high nibble first.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha384(), nullptr) != 1)
    throw std::runtime_error("SHA-384 is not available from libcrypto");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

void initCfg() {
  RootName = Cfg->String("root_name");
  RootEmail = Cfg->String("root_email");
  // Only the hash of the configured password is kept.
  RootPass = Sha384Hex(Cfg->String("root_pass"));
  BlogTitle = Cfg->String("blog_title");
  BlogResume = Cfg->String("blog_resume");
  BlogLogo = Cfg->String("blog_logo");
  BlogUrl = Cfg->String("blog_url");
  FeedIdAuthority = Cfg->String("feed_id_authority");
  AllowEmbedding = Cfg->DefaultBool("allow_embedding", false);
  // Empty or invalid settings fall back to defaults silently; CheckPhotoSettings is what reports
  // them.
  PhotoMaxSide = Side(Cfg->String("photo_max_side")).value_or(2560);
  PhotoMaxPixels = Positive(Cfg->String("photo_max_pixels")).value_or(50'000'000);
  PhotoWidths = PositiveList(Cfg->String("photo_widths")).value_or(std::vector<int>{480, 960, 1600});
}

tavro::Error CheckPhotoSettings() {
  struct Key {
    const char* name;
    bool valid;
    const char* wanted;
  };
  // Each key is checked with the same parser initCfg uses, so a set value is reported exactly when
  // initCfg would fall back on it.
  const Key keys[] = {
      {"photo_max_side", Side(Cfg->String("photo_max_side")).has_value(), "a positive whole number"},
      {"photo_max_pixels", Positive(Cfg->String("photo_max_pixels")).has_value(), "a positive whole number"},
      {"photo_widths", PositiveList(Cfg->String("photo_widths")).has_value(),
       "positive whole numbers separated by commas"},
  };
  for (const Key& k : keys) {
    std::string text = Cfg->String(k.name);
    // An empty setting is not an error, as initCfg's default covers it; only the first bad key
    // found is reported.
    if (!text.empty() && !k.valid)
      return tavro::Error(std::string(k.name) + " is \"" + text + "\": set " + k.wanted);
  }
  // An empty Error means every set photo value parses.
  return {};
}

}  // namespace g
