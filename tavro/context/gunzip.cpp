#include "tavro/context/gunzip.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace tavro::context {

namespace {

// Magic bytes, the deflate method and no reserved flag bits.
bool validHeader(std::string_view d) {
  return d.size() >= 10 && static_cast<unsigned char>(d[0]) == 0x1f && static_cast<unsigned char>(d[1]) == 0x8b &&
         d[2] == 8 && (static_cast<unsigned char>(d[3]) & 0xe0) == 0;
}

}  // namespace

std::optional<std::string> GunzipBody(std::string_view data, std::size_t limit) {
  if (!validHeader(data)) return std::nullopt;
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
  std::string out;
  std::array<char, 16 * 1024> buf;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  bool headerSeen = false;
  while (out.size() < limit) {
    std::size_t room = std::min(buf.size(), limit - out.size());
    z.next_out = reinterpret_cast<Bytef*>(buf.data());
    z.avail_out = static_cast<uInt>(room);
    int rc = inflate(&z, Z_NO_FLUSH);
    std::size_t produced = room - z.avail_out;
    out.append(buf.data(), produced);
    if (produced > 0 || rc == Z_STREAM_END) headerSeen = true;
    if (rc == Z_STREAM_END) {
      // Another member may follow; anything else after the first ends the body.
      std::string_view rest(reinterpret_cast<const char*>(z.next_in), z.avail_in);
      if (!validHeader(rest) || inflateReset(&z) != Z_OK) break;
      continue;
    }
    if (rc != Z_OK) {
      // A header zlib refuses before producing anything counts as an invalid header.
      if (!headerSeen && rc == Z_DATA_ERROR && z.total_out == 0 && z.msg &&
          std::string_view(z.msg).find("header") != std::string_view::npos) {
        inflateEnd(&z);
        return std::nullopt;
      }
      break;
    }
  }
  inflateEnd(&z);
  return out;
}

}  // namespace tavro::context
