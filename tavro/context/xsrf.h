#pragma once
// XSRF tokens: random texts a form echoes back to prove it came from this site.
#include <string>

namespace tavro::context {

// A new token of 32 characters from the ten digits and the 52 letters, each picked by one byte
// of the cryptographic random source taken modulo 62.
std::string NewXSRFToken();

}  // namespace tavro::context
