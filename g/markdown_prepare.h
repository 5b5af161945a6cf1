#pragma once
// Input preparation before the block pass.
#include <string>
#include <string_view>

#include "g/markdown_refs.h"

namespace g::markdown {

// The text with CR LF and CR read as LF, tabs expanded to 4-column stops, NUL bytes and invalid
// UTF-8 replaced by U+FFFD, and link reference definitions moved into `refs`. The result ends
// with a line end unless it is empty.
std::string Prepare(std::string_view input, LinkRefs& refs);

}  // namespace g::markdown
