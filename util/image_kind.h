#pragma once
// What kind of image a file is, judged by its first bytes only: names and declared types are
// the sender's word, the content is not.
#include <cstddef>
#include <string_view>

namespace util::image {

enum class Kind { None, Png, Jpeg, Gif, WebP, Avif };

// How many leading bytes Judge needs to see at most (an AVIF file's ftyp box with a few
// compatible brands).
inline constexpr std::size_t kHeadBytes = 64;

// The kind whose signature the bytes start with: PNG, JPEG, GIF87a/89a, WebP (RIFF....WEBP), AVIF
// (an ISO-BMFF ftyp box whose major or compatible brand is avif or avis); None for anything else,
// including a signature cut short.
Kind Judge(std::string_view head);

// "png", "jpeg", "gif", "webp", "avif"; "" for None.
std::string_view Name(Kind kind);

}  // namespace util::image
