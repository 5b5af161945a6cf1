#pragma once
// Number and boolean parsing with the exact error texts the mapper reports.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::orm::strconv {

// Parses a decimal integer that must fit `bits` (8..64); the error names the function, the text
// and the reason ("value out of range" or "invalid syntax").
std::optional<std::string> ParseInt(std::string_view s, int bits, int64_t* out);
std::optional<std::string> ParseUint(std::string_view s, int bits, uint64_t* out);
std::optional<std::string> ParseFloat(std::string_view s, double* out);
// "1", "t", "T", "TRUE", "true", "True" and the false words.
std::optional<std::string> ParseBool(std::string_view s, bool* out);
// The low 64 bits of the magnitude of a decimal text, negated for a minus sign; false if the
// text is not a decimal integer.
bool Low64Bits(std::string_view s, uint64_t* out);

}  // namespace tavro::orm::strconv
