#include "tavro/context/xsrf.h"

#include <openssl/rand.h>

#include <array>
#include <random>

namespace tavro::context {

std::string NewXSRFToken() {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  constexpr std::size_t kLength = 32;
  std::array<unsigned char, kLength> bytes;
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // The operating system's source stands in; a clock-seeded generator would make tokens guessable.
    std::random_device device;
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  std::string token(kLength, '0');
  for (std::size_t i = 0; i < kLength; ++i) token[i] = kAlphabet[bytes[i] % 62];
  return token;
}

}  // namespace tavro::context
