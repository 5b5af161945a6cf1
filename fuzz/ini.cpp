// libFuzzer target: see Ini in fuzz/entries.h.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavro::fuzz::Ini(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
