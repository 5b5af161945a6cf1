#pragma once
// Text for XML documents built from stored articles, whose titles and bodies may hold anything.
#include <string>
#include <string_view>

namespace util::xml {

// `text` as characters XML 1.0 can carry: each invalid UTF-8 sequence becomes U+FFFD, and
// characters outside XML's Char production (control characters other than tab, line feed and
// carriage return; U+FFFE, U+FFFF) are dropped. Markup characters are left to the writer.
std::string SafeText(std::string_view text);

}  // namespace util::xml
