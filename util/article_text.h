#pragma once
// Pieces of an article's rendered HTML that feeds and link previews show: the body without the
// document wrapper, the first paragraph (as HTML and as plain text) and the first image.
#include <cstddef>
#include <string>
#include <string_view>

namespace util::article {

// The content between <body> and </body> of a rendered document; the whole text when it has no
// such wrapper.
std::string_view BodyOf(std::string_view document);

// The inner HTML of the first <p> element; empty when there is none.
std::string_view FirstParagraph(std::string_view html);

// `html` as plain text: tags removed, character references decoded, runs of white space and
// control characters made one blank, trimmed.
std::string PlainText(std::string_view html);

// The src of the first <img> element, references decoded; empty when there is none.
std::string FirstImage(std::string_view html);

// At most `maxChars` characters of UTF-8 `text`, cut at a word gap when one is near and ended
// with "…" when anything was cut.
std::string Shorten(std::string_view text, std::size_t maxChars);

}  // namespace util::article
