/*
 * Implements the signed cookie format: the value is URL-safe Base64 encoded, stamped with the time
 * in nanoseconds and signed with HMAC-SHA1 over the encoded text followed by the timestamp.
 * EncodeSecureCookie joins the three parts with '|'. DecodeSecureCookie splits at the first two
 * '|', recomputes the signature through the same CookieSignature and decodes the value only when
 * both signatures match. The HMAC context is per thread and keeps the last secret's key, so
 * repeated calls with one secret only re-initialise it.
 */
#include "tavro/context/securecookie.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>

namespace tavro::context {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverse of kAlphabet: gives a character's 6-bit value, or -1 for anything outside the alphabet,
// the padding '=' included.
int decodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::string Base64URLEncode(std::string_view data) {
  std::string out;
  // Every started group of three bytes becomes four characters: 5 bytes reserve (5+2)/3*4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Packs three bytes into 24 bits, and each character takes the next six bits from the top:
    // "Man" is 0x4D616E, giving indexes 19, 22, 5 and 46.
    unsigned v = static_cast<unsigned char>(data[i]) << 16 | static_cast<unsigned char>(data[i + 1]) << 8 |
                 static_cast<unsigned char>(data[i + 2]);
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(kAlphabet[v >> 6 & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One or two leftover bytes still fill a group of four: one byte gives two characters and "==",
  // two bytes give three characters and "=".
  std::size_t rest = data.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(rest == 2 ? kAlphabet[v >> 6 & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string Base64URLDecode(std::string_view text) {
  std::string out;
  // Only complete groups of four characters are read; a shorter trailing group is ignored.
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
    // Any character outside the alphabet stops decoding, and the bytes decoded so far are
    // returned.
    int a = decodeChar(text[i]), b = decodeChar(text[i + 1]);
    if (a < 0 || b < 0) break;
    char c3 = text[i + 2], c4 = text[i + 3];
    if (c3 == '=' ) {
      // "xx==": one byte, and the quantum must end the input.
      if (c4 != '=') break;
      out.push_back(static_cast<char>(a << 2 | b >> 4));
      break;
    }
    int c = decodeChar(c3);
    if (c < 0) break;
    if (c4 == '=') {
      // Three characters carry 18 bits; the top 16 form two bytes and the low two bits of c are
      // dropped.
      out.push_back(static_cast<char>(a << 2 | b >> 4));
      out.push_back(static_cast<char>((b & 15) << 4 | c >> 2));
      break;
    }
    int d = decodeChar(c4);
    if (d < 0) break;
    // A full group: a's 6 bits and b's top 2 form byte one, b's low 4 and c's top 4 byte two, c's
    // low 2 and d byte three.
    out.push_back(static_cast<char>(a << 2 | b >> 4));
    out.push_back(static_cast<char>((b & 15) << 4 | c >> 2));
    out.push_back(static_cast<char>((c & 3) << 6 | d));
  }
  return out;
}

namespace {

// A per-thread HMAC-SHA1 context keeping the last secret's key schedule, so the common case (one
// application secret) only resets the context instead of setting it up again.
class Hmac {
 public:
  // When the fetch or the context creation fails, ctx_ stays null and every later start returns
  // false.
  Hmac() {
    if (EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr)) {
      ctx_ = EVP_MAC_CTX_new(mac);
      EVP_MAC_free(mac);
    }
  }
  ~Hmac() { EVP_MAC_CTX_free(ctx_); }
  Hmac(const Hmac&) = delete;
  Hmac& operator=(const Hmac&) = delete;

  bool start(std::string_view secret) {
    if (!ctx_) return false;
    // For the same secret as the last successful init, a null key with no parameters resets the
    // context and keeps the key and digest already set.
    if (keyed_ && secret == key_) return EVP_MAC_init(ctx_, nullptr, 0, nullptr) == 1;
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
    static const unsigned char kEmpty = 0;  // an empty secret still needs a valid key pointer
    const auto* key = secret.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(secret.data());
    // keyed_ reflects only this init, so after a failure the next call sets the key up again even
    // for an equal secret.
    keyed_ = EVP_MAC_init(ctx_, key, secret.size(), params) == 1;
    key_.assign(secret);
    return keyed_;
  }
  bool update(std::string_view data) {
    return EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  }
  bool final(unsigned char* out, std::size_t* len, std::size_t room) {
    return EVP_MAC_final(ctx_, out, len, room) == 1;
  }

 private:
  EVP_MAC_CTX* ctx_ = nullptr;
  std::string key_;
  bool keyed_ = false;
};

}  // namespace

std::string CookieSignature(std::string_view secret, std::string_view encoded, std::string_view timestamp) {
  // One Hmac per thread, so concurrent requests never share an OpenSSL context and need no lock.
  thread_local Hmac hmac;
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac;
  std::size_t len = 0;
  // The chain stops at the first failing step and leaves ok false.
  bool ok = hmac.start(secret) && hmac.update(encoded) && hmac.update(timestamp) &&
            hmac.final(mac.data(), &len, mac.size());
  // Without a working MAC nothing may verify: an empty signature never equals a cookie's part.
  if (!ok) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  // Each MAC byte becomes two lower-case hex digits, high nibble first; a 20-byte SHA1 MAC gives
  // 40 characters.
  for (std::size_t i = 0; i < len; ++i) {
    hex.push_back(kHex[mac[i] >> 4]);
    hex.push_back(kHex[mac[i] & 15]);
  }
  return hex;
}

std::string EncodeSecureCookie(std::string_view secret, std::string_view value,
                               std::chrono::system_clock::time_point now) {
  // Neither the Base64 alphabet nor '=' contains '|', so the first '|' of the cookie always ends
  // the encoded part.
  std::string encoded = Base64URLEncode(value);
  // The decimal nanosecond count holds only digits and an optional sign, so the second '|' always
  // ends the timestamp.
  std::string timestamp =
      std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
  std::string signature = CookieSignature(secret, encoded, timestamp);
  return encoded + "|" + timestamp + "|" + signature;
}

std::optional<std::string> DecodeSecureCookie(std::string_view secret, std::string_view cookie) {
  if (cookie.empty()) return std::nullopt;
  // The signature is everything after the second '|'; any further '|' becomes part of it and fails
  // the comparison.
  std::size_t first = cookie.find('|');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t second = cookie.find('|', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view encoded = cookie.substr(0, first);
  std::string_view timestamp = cookie.substr(first + 1, second - first - 1);
  std::string_view signature = cookie.substr(second + 1);
  // Recomputed from the parts as received, so a changed value or timestamp gives a different
  // expected signature.
  std::string expected = CookieSignature(secret, encoded, timestamp);
  // Compared in constant time so the signature cannot be guessed byte by byte.
  if (expected.empty() || expected.size() != signature.size() ||
      CRYPTO_memcmp(expected.data(), signature.data(), expected.size()) != 0) {
    return std::nullopt;
  }
  // Reached only after the signatures matched.
  return Base64URLDecode(encoded);
}

}  // namespace tavro::context
