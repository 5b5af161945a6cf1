#pragma once
// Text-to-number conversions with the package's error texts, and quoting for messages.
#include <cstdint>
#include <string>
#include <string_view>

#include "tavro/base/error.h"

namespace tavro::config {

// s in double quotes, escaped the way the system quotes values in its messages (%q).
std::string Quote(std::string_view s);

// Signed base-10 integer: optional sign, digits only. `fn` names the conversion in the error
// ("strconv.Atoi: parsing \"x\": invalid syntax", "...: value out of range").
Result<int64_t> ParseInt(std::string_view s, std::string_view fn = "strconv.ParseInt");
// 64-bit float: decimal or hexadecimal (with a p exponent), inf/infinity/nan, optional sign.
Result<double> ParseFloat(std::string_view s);

// ASCII lower case.
std::string ToLower(std::string_view s);
// s without ASCII white space at both ends.
std::string_view TrimSpace(std::string_view s);

}  // namespace tavro::config
