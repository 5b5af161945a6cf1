#pragma once
// An article's tags are its keywords: a comma-separated text typed by the author.
#include <string>
#include <string_view>
#include <vector>

namespace util::tags {

// `name` without the spaces, tabs and line breaks around it.
std::string_view Trim(std::string_view name);

// The tags of a keywords text: split at commas (',' and the full-width '，' of Chinese input),
// trimmed, empty ones and the path steps "." and ".." dropped, and a name met again in another letter case dropped, the first
// spelling kept.
std::vector<std::string> FromKeywords(std::string_view keywords);

}  // namespace util::tags
