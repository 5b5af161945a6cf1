#include "tavro/context/securecookie.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

namespace tavro::context {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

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
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16 | static_cast<unsigned char>(data[i + 1]) << 8 |
                 static_cast<unsigned char>(data[i + 2]);
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(kAlphabet[v >> 6 & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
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
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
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
      out.push_back(static_cast<char>(a << 2 | b >> 4));
      out.push_back(static_cast<char>((b & 15) << 4 | c >> 2));
      break;
    }
    int d = decodeChar(c4);
    if (d < 0) break;
    out.push_back(static_cast<char>(a << 2 | b >> 4));
    out.push_back(static_cast<char>((b & 15) << 4 | c >> 2));
    out.push_back(static_cast<char>((c & 3) << 6 | d));
  }
  return out;
}

std::string CookieSignature(std::string_view secret, std::string_view encoded, std::string_view timestamp) {
  std::string message;
  message.reserve(encoded.size() + timestamp.size());
  message.append(encoded).append(timestamp);
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac;
  unsigned int len = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(), &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    hex.push_back(kHex[mac[i] >> 4]);
    hex.push_back(kHex[mac[i] & 15]);
  }
  return hex;
}

std::string EncodeSecureCookie(std::string_view secret, std::string_view value,
                               std::chrono::system_clock::time_point now) {
  std::string encoded = Base64URLEncode(value);
  std::string timestamp =
      std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
  std::string signature = CookieSignature(secret, encoded, timestamp);
  return encoded + "|" + timestamp + "|" + signature;
}

std::optional<std::string> DecodeSecureCookie(std::string_view secret, std::string_view cookie) {
  if (cookie.empty()) return std::nullopt;
  std::size_t first = cookie.find('|');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t second = cookie.find('|', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view encoded = cookie.substr(0, first);
  std::string_view timestamp = cookie.substr(first + 1, second - first - 1);
  std::string_view signature = cookie.substr(second + 1);
  std::string expected = CookieSignature(secret, encoded, timestamp);
  // Compared in constant time so the signature cannot be guessed byte by byte.
  if (expected.size() != signature.size() ||
      CRYPTO_memcmp(expected.data(), signature.data(), expected.size()) != 0) {
    return std::nullopt;
  }
  return Base64URLDecode(encoded);
}

}  // namespace tavro::context
