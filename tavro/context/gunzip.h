#pragma once
// Decompression of gzip-encoded request bodies.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::context {

// Decompresses a gzip body (concatenated members included), keeping at most `limit` bytes of
// output so a small body cannot expand without bound. Nothing when the gzip header itself is
// invalid; a fault later in the stream keeps what was decompressed before it.
std::optional<std::string> GunzipBody(std::string_view data, std::size_t limit);

}  // namespace tavro::context
