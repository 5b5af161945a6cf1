#pragma once
// The escapes of quoted literals ("a\"b\n", '\x00'), shared by the message formatter and the
// template printf, which differ only in which characters they count as printable.
#include <string>

namespace tavro {

// Appends the code point r as UTF-8; a surrogate or a value past U+10FFFF becomes U+FFFD.
void AppendRune(std::string& out, char32_t r);

// Appends r as it stands between `quote` delimiters: the delimiter and the backslash behind a
// backslash, a `printable` rune as itself, others as \a \b \f \n \r \t \v, \xNN, \uNNNN or
// \UNNNNNNNN.
void AppendEscapedRune(std::string& out, char32_t r, char quote, bool printable);

// Appends a byte that is not part of valid UTF-8 as \xNN.
void AppendEscapedByte(std::string& out, unsigned char b);

}  // namespace tavro
