#pragma once
// Which characters count as printable when text is quoted or escaped for scripts: letters,
// marks, numbers, punctuation, symbols and the ASCII space. Others (controls, format
// characters such as U+200B and U+FEFF, separators other than the space, private-use,
// unassigned and noncharacter code points) are written as escapes.

namespace tavro::tmpl {

bool is_print(char32_t r);

}  // namespace tavro::tmpl
