// Gzip request bodies: valid, concatenated, capped, truncated and broken input.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "tavro/context/gunzip.h"

namespace {

using tavro::context::GunzipBody;

// Builds one complete gzip member from data. Window bits 15 + 16 make zlib write a gzip header and
// trailer instead of a zlib wrapper, and level 6 is used. The buffer is deflateBound plus 32 spare
// bytes, so a single Z_FINISH call has room for the whole stream. It is then shrunk to total_out.
std::string gzip(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // A single call must reach Z_STREAM_END. A result of Z_OK would mean the buffer ran out and the
  // member is unfinished.
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(GunzipBody, DecompressesWholeAndConcatenatedMembers) {
  std::string body = "name=admin&password=secret&remember=on";
  EXPECT_EQ(GunzipBody(gzip(body), 1 << 20), body);
  // Two members joined back to back decode as one text, so decoding carries on after the first
  // member's trailer.
  EXPECT_EQ(GunzipBody(gzip("first ") + gzip("second"), 1 << 20), "first second");
  // An empty input still makes a valid member. It gives an engaged empty string, which differs
  // from the empty optional returned for a bad header.
  EXPECT_EQ(GunzipBody(gzip(""), 1 << 20), "");
}

TEST(GunzipBody, CapsOutputAtTheLimit) {
  std::string zeros(10 << 20, '\0');  // 10 MiB shrinks to a few KiB
  std::string packed = gzip(zeros);
  // The packed form must stay under 64 KiB, so the case really has a high expansion ratio.
  ASSERT_LT(packed.size(), 64u << 10);
  auto got = GunzipBody(packed, 1 << 20);
  ASSERT_TRUE(got);
  // Output past the limit is cut off at exactly 1 << 20 bytes rather than refused as a whole.
  EXPECT_EQ(got->size(), 1u << 20);
}

TEST(GunzipBody, InvalidHeaderGivesNothing) {
  EXPECT_FALSE(GunzipBody("", 100));
  EXPECT_FALSE(GunzipBody("plain text, not gzip", 100));
  std::string wrongMethod = gzip("abc");
  // Byte 2 of a gzip member holds the compression method, and 8 means deflate, so writing 7 makes
  // the header invalid.
  wrongMethod[2] = 7;
  EXPECT_FALSE(GunzipBody(wrongMethod, 100));
}

TEST(GunzipBody, BrokenStreamKeepsWhatCameBefore) {
  std::string body(100000, 'x');
  // A letter in every seventh byte keeps the text from shrinking to almost nothing, so half of the
  // packed stream still holds decodable data.
  for (std::size_t i = 0; i < body.size(); i += 7) body[i] = static_cast<char>('a' + i % 26);
  std::string packed = gzip(body);
  // Cutting the member in half drops its trailer. The result must still be engaged and be a
  // non-empty, strict prefix of the original.
  auto truncated = GunzipBody(packed.substr(0, packed.size() / 2), 1 << 20);
  ASSERT_TRUE(truncated);
  EXPECT_GT(truncated->size(), 0u);
  EXPECT_LT(truncated->size(), body.size());
  EXPECT_TRUE(body.compare(0, truncated->size(), *truncated) == 0) << "not a prefix of the body";

  // Damage after a valid header still yields a body (possibly with bytes decoded before the
  // damage was noticed), never nothing and never more than the limit.
  std::string corrupt = packed;
  // Every byte from the middle on becomes 0xff, while the header at the front stays intact.
  for (std::size_t i = packed.size() / 2; i < packed.size(); ++i) corrupt[i] = static_cast<char>(0xff);
  auto partial = GunzipBody(corrupt, 1 << 20);
  ASSERT_TRUE(partial);
  EXPECT_LE(partial->size(), 1u << 20);
}

}  // namespace
