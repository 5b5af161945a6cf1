#pragma once
// Estimated reading time of an article's Markdown text.
#include <string_view>

namespace util {

// Whole minutes, rounded up, to read `markdown`: words at 230 a minute and CJK characters
// (written without spaces between words) at 500 a minute. Link and image targets do not count.
// 0 for a text without words, else at least 1.
int ReadingMinutes(std::string_view markdown);

}  // namespace util
