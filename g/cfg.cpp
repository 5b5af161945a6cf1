// The administrator and blog values.
#include <openssl/evp.h>

#include <stdexcept>

#include "g/g.h"

namespace g {

std::string RootName;
std::string RootEmail;
std::string RootPass;
std::string BlogTitle;
std::string BlogResume;
std::string BlogLogo;
std::string BlogUrl;
std::string FeedIdAuthority;
bool AllowEmbedding = false;

std::string Sha384Hex(std::string_view text) {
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
  RootPass = Sha384Hex(Cfg->String("root_pass"));
  BlogTitle = Cfg->String("blog_title");
  BlogResume = Cfg->String("blog_resume");
  BlogLogo = Cfg->String("blog_logo");
  BlogUrl = Cfg->String("blog_url");
  FeedIdAuthority = Cfg->String("feed_id_authority");
  AllowEmbedding = Cfg->DefaultBool("allow_embedding", false);
}

}  // namespace g
